// The run-time error a call of the door ends with, for the tests of every folder.
#pragma once

#include "platform/runtime.h"

namespace test_support {

// The run-time error code the call ends with, or 0 when it returns.
template <typename Body>
int RunErrorOf(Body&& body) {
  try {
    body();
  } catch (const platform::RunError& error) {
    return error.code;
  }
  return 0;
}

}  // namespace test_support
