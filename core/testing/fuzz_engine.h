// The engine thread of a libFuzzer target: the engine runs on a thread of
// its own with its large stack (run_on_engine_thread), started once from
// LLVMFuzzerInitialize; each input's work is handed to it and waited for.
// Processor faults go to the sanitizer's and the fuzzer's handlers, not to
// the engine's recovery, so that the fuzzer saves the input of one.
//
//   extern "C" int LLVMFuzzerInitialize(int *, char ***) { return fuzz_engine::start("x_fuzz", prepare); }
//   extern "C" int LLVMFuzzerTestOneInput(const u8 *d, size_t n) { fuzz_engine::run([&] { one(d, n); }); return 0; }
//
// A target with a main of its own runs the fuzzer itself on the engine
// thread instead (drive).
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/crash.h"
#include "core/os.h"
#include "core/region.h"

extern "C" int LLVMFuzzerRunDriver(int *argc, char ***argv, int (*cb)(const std::uint8_t *, std::size_t));

namespace fuzz_engine {

namespace detail {
// Never destroyed: the engine thread outlives the fuzzer's exit handlers.
inline std::mutex &mu = *new std::mutex;
inline std::condition_variable &cv = *new std::condition_variable;
inline std::function<void()> *job = nullptr;
inline int init = -1;
}  // namespace detail

// Starts the engine thread: os_init as program prog, then prepare, then
// each job run() hands it. 0 when both succeeded, else 1 (the fuzzer stops).
inline int start(const char *prog, std::function<bool()> prepare) {
  using namespace detail;
  std::thread([prog, prepare = std::move(prepare)] {
    velt::run_on_engine_thread([prog, &prepare] {
      static char name[64];
      std::snprintf(name, sizeof name, "%s", prog);
      static char *args[] = {name, nullptr};
      // A fault is a finding, not an end status: the sanitizer reports it
      // and the fuzzer saves the input.
      const bool ok = os_init(1, args) && (velt::restore_outer_fault_handlers(), prepare());
      std::unique_lock<std::mutex> lock(mu);
      init = ok ? 0 : 1;
      cv.notify_all();
      if (!ok) return 1;
      for (;;) {
        cv.wait(lock, [] { return job != nullptr; });
        (*job)();
        job = nullptr;
        cv.notify_all();
      }
    });
  }).detach();
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [] { return init >= 0; });
  return init;
}

// Runs work on the engine thread and returns once it has ended.
inline void run(std::function<void()> work) {
  using namespace detail;
  std::unique_lock<std::mutex> lock(mu);
  job = &work;
  cv.notify_all();
  cv.wait(lock, [] { return job == nullptr; });
}

// The main of a target: set_up and then the fuzzer on the engine thread;
// set_up's non-zero answer ends the run with that code. Only the engine
// thread takes the fuzzer's alarm: the fuzzer ignores one that reaches
// another thread, so that with the starting thread waiting for the engine
// thread's end an input that never ended was not reported as a timeout.
template <class SetUp>
int drive(int argc, char **argv, SetUp set_up, int (*one_input)(const std::uint8_t *, std::size_t)) {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
  return velt::run_on_engine_thread([&] {
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    if (const int rc = set_up(); rc != 0) return rc;
    int ac = argc;
    char **av = argv;
    return LLVMFuzzerRunDriver(&ac, &av, one_input);
  });
}

// Damages a copy of a file's records as an input says: its first two bytes
// (little-endian) how many records stay, then patches of five bytes
// {record, offset, byte}: a byte within the record replaces the one there;
// beyond it, byte 0 cuts the record short and another byte is appended
// while the record is shorter than grow_max.
inline void damage_records(std::vector<std::vector<u8>> &recs, const std::uint8_t *data, std::size_t size,
                           std::size_t grow_max = 0) {
  if (size >= 2) {
    recs.resize((data[0] | data[1] << 8) % (recs.size() + 1));
    data += 2;
    size -= 2;
  }
  for (; size >= 5 && !recs.empty(); data += 5, size -= 5) {
    std::vector<u8> &r = recs[(data[0] | data[1] << 8) % recs.size()];
    const std::size_t off = data[2] | data[3] << 8;
    if (off < r.size())
      r[off] = data[4];
    else if (data[4] == 0)
      r.resize(off % (r.size() + 1));
    else if (r.size() < grow_max)
      r.push_back(data[4]);
  }
}

}  // namespace fuzz_engine
