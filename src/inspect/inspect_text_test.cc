/*
 * Pins down the exit code of each listed package fault and the wording of the problem line with
 * and without an offset.
 */
#include "inspect/inspect_text.h"

#include <gtest/gtest.h>

#include <string>

#include "inspect/inspect_codes.h"

namespace {

TEST(InspectTextTest, EachFaultHasItsOwnCode) {
  const struct {
    PackageFault fault;
    int code;
  } CASES[] = {
      {PackageFault::none, INSPECT_OK},
      {PackageFault::cannotRead, INSPECT_CANNOT_READ},
      {PackageFault::shortFile, INSPECT_SHORT_FILE},
      {PackageFault::invalid, INSPECT_INVALID},
      {PackageFault::brokenChain, INSPECT_BROKEN_CHAIN},
      {PackageFault::cannotWrite, INSPECT_CANNOT_WRITE},
  };
  // The code is streamed into the failure message, so a failing row can be told from the others in
  // the loop.
  for (const auto& c : CASES) EXPECT_EQ(c.code, inspectExitCode(c.fault)) << c.code;
}

TEST(InspectTextTest, AProblemNamesTheFileAndTheOffsetWhenItHasOne) {
  PackageProblem problem;
  problem.fault = PackageFault::invalid;
  problem.fileName = "t/14.map";
  problem.offset = 28;
  problem.message = "entry 3 is 594, smaller than entry 2 (602)";
  EXPECT_EQ("tessera-inspect: t/14.map: offset 28: entry 3 is 594, smaller than entry 2 (602)\n",
            problemReport(problem));
  // The same object is reused with its fault unchanged, since the line shows only file name,
  // offset and message; -1 must drop the whole "offset N: " part.
  problem.offset = -1;
  problem.message = "No such file or directory";
  EXPECT_EQ("tessera-inspect: t/14.map: No such file or directory\n", problemReport(problem));
}

}  // namespace
