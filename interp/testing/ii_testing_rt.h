// The test kit of the runtime services' internal routines: a calling
// process whose module holds the predefined records the routines read and
// write (their fields named at an event point no test runs), and a parent
// it acts for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interp/testing/ii_testing_call.h"

namespace ii_testing {

// load_calling, the module also holding PDF0, PDF3, PDF5 and PDF6.
std::unique_ptr<process> load_rt(std::vector<sc_testing::stmt> s);

// A parent and the subroutine that runs the statements on its behalf: the
// subroutine's PCB names the parent, both of the application ap.
struct family {
  std::unique_ptr<process> parent, sub;
};
family load_family(std::vector<sc_testing::stmt> s, const char *ap = "0SA");

// The run-time block of the file the process's n-th PASS of kind 2 names
// (from 0; its primary access block at offset 4).
u8 *fi_blk_of(const process &p, u32 n = 0);
// Passes the access block as that file's.
void pass_file(const process &p, struct arb *a, u32 n = 0);

// Every record of the open file from its first, len bytes each.
std::vector<std::string> records(struct arb *a, u16 len);

// The predefined field (0LA) of the process: null when its module has none.
u8 *pdf_field(process &p, const char *name);
// The text of n bytes.
std::string text(const u8 *p, u32 n);

// A TST field of the process (a test failure when its module has none),
// set blank-padded or read whole as text.
u8 *tst_field(process &p, const char *name, u32 *len = nullptr);
void set_tst(process &p, const char *name, const std::string &t);
std::string get_tst(process &p, const char *name);
// Level 10 of the last run, 'T' or 'F', and the call-result field.
char tf10(const process &p);
u32 call_result(process &p);

}  // namespace ii_testing
