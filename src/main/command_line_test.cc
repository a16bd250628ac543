/*
 * Checks the choice of action, the phases each action includes and the exact wording of the texts.
 * Argument vectors are built the way a process receives them, with a null pointer after the last
 * argument, and the cases without a program name are covered too. The tests call the functions
 * directly and start no run.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Near misses such as "-ad", "--all=" and "-d " must fall through to validate, so neither prefixes
// nor joined letters may match. Help is the one option that depends on the number of arguments:
// with anything after it, it validates as well.
TEST(RunFlow, ChooseAction) {
  // clang-format off
  const struct {
    const char* label;
    std::vector<const char*> argv;
    RunAction action;
  } CASES[] = {
      {"no argument", {"tessera"}, RunAction::usage},
      {"-h alone", {"tessera", "-h"}, RunAction::usage},
      {"--help alone", {"tessera", "--help"}, RunAction::usage},
      {"-h and more", {"tessera", "-h", "x"}, RunAction::validate},
      {"--help then -d", {"tessera", "--help", "-d"}, RunAction::validate},
      {"-d", {"tessera", "-d"}, RunAction::download},
      {"--download", {"tessera", "--download"}, RunAction::download},
      {"-d then -p: only the first counts", {"tessera", "-d", "-p"}, RunAction::download},
      {"-p", {"tessera", "-p"}, RunAction::pack},
      {"--pack", {"tessera", "--pack"}, RunAction::pack},
      {"-a", {"tessera", "-a"}, RunAction::all},
      {"--all and more", {"tessera", "--all", "-h"}, RunAction::all},
      {"-A: case matters", {"tessera", "-A"}, RunAction::validate},
      {"--Download", {"tessera", "--Download"}, RunAction::validate},
      {"-H", {"tessera", "-H"}, RunAction::validate},
      {"empty argument", {"tessera", ""}, RunAction::validate},
      {"-ad", {"tessera", "-ad"}, RunAction::validate},
      {"--all=", {"tessera", "--all="}, RunAction::validate},
      {"-d with a trailing blank", {"tessera", "-d "}, RunAction::validate},
  };
  // clang-format on
  for (const auto& c : CASES) {
    // The table row is const, so a copy takes the closing null pointer. The count below comes from
    // the row itself and therefore leaves that pointer out, as argc does.
    std::vector<const char*> argv = c.argv;
    argv.push_back(nullptr);
    EXPECT_EQ(c.action, chooseAction(static_cast<int>(c.argv.size()), argv.data())) << c.label;
  }
  // A process started with an empty argument vector.
  const char* const EMPTY[] = {nullptr};
  EXPECT_EQ(RunAction::usage, chooseAction(0, EMPTY));
}

// Lists the five actions of RunAction; a new action needs a row here.
TEST(RunFlow, PhasesOfEachAction) {
  // clang-format off
  const struct {
    RunAction action;
    bool download, pack;
  } CASES[] = {{RunAction::usage, false, false},
               {RunAction::validate, false, false},
               {RunAction::download, true, false},
               {RunAction::pack, false, true},
               {RunAction::all, true, true}};
  // clang-format on
  for (const auto& c : CASES) {
    EXPECT_EQ(c.download, runsDownload(c.action)) << static_cast<int>(c.action);
    EXPECT_EQ(c.pack, runsPack(c.action)) << static_cast<int>(c.action);
  }
}

TEST(RunFlow, ProgramName) {
  const char* const NAMED[] = {"./build/tessera", "-d", nullptr};
  EXPECT_EQ("./build/tessera", programName(2, NAMED));
  // An empty name is still a name: the fallback is only for a missing one.
  const char* const BLANK[] = {"", nullptr};
  EXPECT_EQ("", programName(1, BLANK));
  const char* const EMPTY[] = {nullptr};
  EXPECT_EQ("tessera", programName(0, EMPTY));
  // The vector itself may be null when the count is 0.
  EXPECT_EQ("tessera", programName(0, nullptr));
}

TEST(RunFlow, Texts) {
  // The version is spelled out here, so changing TESSERA_VERSION means changing this line as well.
  EXPECT_EQ("Tessera Downloader v0.1.1.3\n\n", bannerText());
  // Compared byte for byte, including the column where the descriptions start and the absence of a
  // final line end.
  EXPECT_EQ(
      "Usage: ./t [-a --all -d --download -p --pack -h --help]\n"
      "\n"
      "Utility finds map.conf file in its run directory and perform chosen action:\n"
      "    -a   --all       Downloads map tiles and packs into *.map package\n"
      "    -d   --download  Only download files\n"
      "    -p   --pack      Packs already downloaded files\n"
      "    -h   --help      Show this text",
      usageText("./t"));
}

}  // namespace
