// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

// Gives a run of instructions their placeholders through the WX_NOT_YET macro, each use pairing a
// function name with the instruction's name as text. The text is passed separately because seg-ds
// and rs-type contain a hyphen, which a C++ identifier cannot hold. No semicolon follows a use, so
// the macro must expand to something complete.
WX_NOT_YET(op_strcpy, "strcpy")
WX_NOT_YET(op_strcat, "strcat")
WX_NOT_YET(op_strtol, "strtol")
WX_NOT_YET(op_strlen, "strlen")
WX_NOT_YET(op_strcmp, "strcmp")
WX_NOT_YET(op_strchr, "strchr")
WX_NOT_YET(op_strstr, "strstr")
WX_NOT_YET(op_getenv, "getenv")
WX_NOT_YET(op_fopen, "fopen")
WX_NOT_YET(op_fclose, "fclose")
WX_NOT_YET(op_feof, "feof")
WX_NOT_YET(op_ferror, "ferror")
WX_NOT_YET(op_fgetc, "fgetc")
WX_NOT_YET(op_fgets, "fgets")
WX_NOT_YET(op_fputc, "fputc")
WX_NOT_YET(op_fputs, "fputs")
WX_NOT_YET(op_echo, "echo")
WX_NOT_YET(op_print, "print")
WX_NOT_YET(op_uprint, "uprint")
WX_NOT_YET(op_sprint, "sprint")
WX_NOT_YET(op_usprint, "usprint")
WX_NOT_YET(op_type, "type")
WX_NOT_YET(op_rand, "rand")
WX_NOT_YET(op_time, "time")
WX_NOT_YET(op_date, "date")
WX_NOT_YET(op_seg_ds, "seg-ds")
WX_NOT_YET(op_int86x, "int86x")
WX_NOT_YET(op_sleep, "sleep")
WX_NOT_YET(op_getch, "getch")
WX_NOT_YET(op_version, "version")
WX_NOT_YET(op_rs_type, "rs-type")

}  // namespace wexla::vm
