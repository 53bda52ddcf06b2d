// What the end-to-end and fault tests share: the program run as a user runs
// it (child.h), the program under test (target.h), strace (strace.h), the
// program's texts (transcript.h) and the fixture (fixture.h).
#ifndef TOLVEX_TESTS_E2E_E2E_SUPPORT_H
#define TOLVEX_TESTS_E2E_E2E_SUPPORT_H

#include "child.h"
#include "fixture.h"
#include "strace.h"
#include "target.h"
#include "transcript.h"

#endif  // TOLVEX_TESTS_E2E_E2E_SUPPORT_H
