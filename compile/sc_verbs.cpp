// The verb table: the compile routine of each verb number, in verb order
// (the spellings are velt::kVerbSpell of fms/la.h). A verb whose compile is
// not built yet reports 101990; each family's routine replaces its rows.
#include "compile/sc.h"
#include "compile/sc_arith.h"
#include "compile/sc_attr.h"
#include "compile/sc_ctl.h"
#include "compile/sc_file.h"
#include "compile/sc_scr.h"
#include "compile/sc_set.h"

const cmpl_fn cmpl_fns[kVerbs] = {
    cmpl_comment,    //   0 *
    cmpl_comment,    //   1 **
    cmpl_proc,       //   2 ACTION
    cmpl_if_and_or,  //   3 AND
    cmpl_append,     //   4 APPEND
    cmpl_pos,        //   5 AT FIELD
    cmpl_beg_at,     //   6 BEG AT
    cmpl_beg_loop,   //   7 BEG LOOP
    cmpl_beg_read,   //   8 BEG READ
    cmpl_chr,        //   9 BLANK
    cmpl_chr,        //  10 BLINK
    cmpl_chr,        //  11 BRIGHT
    cmpl_calc,       //  12 CALC
    cmpl_call,       //  13 CALL
    cmpl_msg,        //  14 CANCEL
    cmpl_close,      //  15 CLOSE
    cmpl_cnv_bin,    //  16 CNV BIN
    cmpl_dummy,      //  17 CNV FLT
    cmpl_cnv_text,   //  18 CNV TEXT
    cmpl_dummy,      //  19 CNV ZONE
    cmpl_compute,    //  20 COMPUTE
    cmpl_copy,       //  21 COPY
    cmpl_create,     //  22 CREATE
    cmpl_date_add,   //  23 DATE ADD
    cmpl_date_btw,   //  24 DATE BTW
    cmpl_def,        //  25 DEFINE
    cmpl_delete,     //  26 DELETE
    cmpl_chr,        //  27 DIM
    cmpl_chr,        //  28 DISPLAY
    cmpl_end,        //  29 END
    cmpl_end_at,     //  30 END AT
    cmpl_end_loop,   //  31 END LOOP
    cmpl_end_proc,   //  32 END PROC
    cmpl_end_read,   //  33 END READ
    cmpl_msg,        //  34 ERROR
    cmpl_exit,       //  35 EXIT
    cmpl_gosub,      //  36 GOSUB
    cmpl_goto,       //  37 GOTO
    cmpl_if_and_or,  //  38 IF
    cmpl_if_exist,   //  39 IF EXIST
    cmpl_proc,       //  40 INPUT
    cmpl_chr,        //  41 INVERSE
    cmpl_label,      //  42 LABEL
    cmpl_logout,     //  43 LOGOUT
    cmpl_proc,       //  44 MENU
    cmpl_msg,        //  45 MESSAGE
    cmpl_chr,        //  46 NO INPUT
    cmpl_dummy,      //  47 NO TRACE
    cmpl_chr,        //  48 NO ULINE
    cmpl_chr,        //  49 NORMAL
    cmpl_chr,        //  50 OK INPUT
    cmpl_open,       //  51 OPEN
    cmpl_if_and_or,  //  52 OR
    cmpl_proc,       //  53 OUTPUT
    cmpl_overflow,   //  54 OVERFLOW
    cmpl_pass,       //  55 PASS
    cmpl_pos,        //  56 POSITION
    cmpl_print,      //  57 PRINT
    cmpl_proc,       //  58 QUERY
    cmpl_read,       //  59 READ
    cmpl_readnext,   //  60 READNEXT
    cmpl_dummy,      //  61 RECEIVE
    cmpl_xxstore,    //  62 RESTORE
    cmpl_return,     //  63 RETURN
    cmpl_rewrite,    //  64 REWRITE
    cmpl_run,        //  65 RUN
    cmpl_scan,       //  66 SCAN
    cmpl_scratch,    //  67 SCRATCH
    cmpl_dummy,      //  68 SELECT
    cmpl_set,        //  69 SET
    cmpl_set_date,   //  70 SET DATE
    cmpl_set_day,    //  71 SET DAY
    cmpl_set_mnth,   //  72 SET MNTH
    cmpl_set_temp,   //  73 SET TEMP
    cmpl_set_tot,    //  74 SET TOT
    cmpl_xxstore,    //  75 STORE
    cmpl_proc,       //  76 SUBR
    cmpl_timeout,    //  77 TIMEOUT
    cmpl_total,      //  78 TOTAL
    cmpl_dummy,      //  79 VERSION
    cmpl_trap,       //  80 TRAP
    cmpl_chr,        //  81 ULINE
    cmpl_def,        //  82 UNDEFINE
    cmpl_msg,        //  83 WARNING
    cmpl_write,      //  84 WRITE
    cmpl_dummy,      //  85 FREE ALL
    cmpl_dummy,      //  86 DEBUG
    cmpl_proc,       //  87 UPDATE
    cmpl_proc,       //  88 JOB
    cmpl_proc,       //  89 INQUIRY
    cmpl_proc,       //  90 STATUS
    cmpl_proc,       //  91 DISP
    cmpl_chr,        //  92 FONT
    cmpl_chr,        //  93 COLOR
    cmpl_chr,        //  94 PICTURE
    cmpl_chr,        //  95 BROWSE
    cmpl_vfy,        //  96 VERIFY
    cmpl_getprop,    //  97 GETATTR
    cmpl_putprop,    //  98 PUTATTR
    cmpl_delprop,    //  99 DELATTR
    cmpl_moveprop,   // 100 MOVEATTR
    cmpl_getprec,    // 101 GETATTRS
    cmpl_putprec,    // 102 PUTATTRS
    cmpl_delprec,    // 103 DELATTRS
    cmpl_msg,        // 104 REFRESH
};
