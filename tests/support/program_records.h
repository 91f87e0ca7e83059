// Puts every program-wide record back as the program is loaded, so that
// in-process runs and tests each start like a fresh program.
#ifndef VANTOR_TESTS_SUPPORT_PROGRAM_RECORDS_H
#define VANTOR_TESTS_SUPPORT_PROGRAM_RECORDS_H

void reset_program_records();

#endif
