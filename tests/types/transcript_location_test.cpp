// The agent's project directory names and the transcript path of a live session.

#include "types/api/transcript_location.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace vantrel::types::api {
namespace {

namespace fs = std::filesystem;

TEST(TranscriptLocation, DirectoryNameTable) {
  struct Case {
    std::string_view cwd;
    std::string_view name;
  };
  for (const Case& c : {
           Case{"/home/dev/proj", "-home-dev-proj"},
           Case{"/home/u/my_app.v2", "-home-u-my-app-v2"},
           Case{"/w/a b+c", "-w-a-b-c"},
           Case{"/a b+c_d.e@f", "-a-b-c-d-e-f"},
           Case{"/w/enc/\xC3\xBCmlaut-\xC3\xA9", "-w-enc--mlaut--"},  // one "-" per code point
           Case{"/w/\xF0\x9F\x98\x80x", "-w--x"},
           Case{"/w/\xFF\xFEx", "-w---x"},  // bytes that are not UTF-8 count one each
           Case{"", ""},
       }) {
    EXPECT_EQ(agent_project_dir_name(c.cwd), c.name) << c.cwd;
  }
}

TEST(TranscriptLocation, LongNamesAreCutAndHashed) {
  std::string cwd = "/home/dev/";
  for (int i = 0; i < 9; ++i) cwd += "very-long-directory-name/";
  std::string expected_prefix = agent_project_dir_name(cwd.substr(0, 200));
  // The agent's 32-bit string hash of this path is -2081717681, written as its magnitude.
  EXPECT_EQ(agent_project_dir_name(cwd), expected_prefix + "-yfefn5");

  std::string accented = "/w/";
  for (int i = 0; i < 210; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(agent_project_dir_name(accented), "-w-" + std::string(197, '-') + "-7iwtcp");

  std::string exactly_200(200, 'a');
  EXPECT_EQ(agent_project_dir_name(exactly_200), exactly_200);
}

class TranscriptLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("transcript-lookup-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(TranscriptLookup, SessionFileMapsToItsTranscript) {
  auto session = json::read_bytes<SessionFile>(R"({"sessionId":"s","cwd":"/home/u/my_app.v2"})");
  ASSERT_TRUE(session);
  fs::path projects = agent_projects_dir("/home/u");
  EXPECT_EQ(projects, fs::path("/home/u/.claude/projects"));
  EXPECT_EQ(session_transcript_path(projects, *session),
            fs::path("/home/u/.claude/projects/-home-u-my-app-v2/s.jsonl"));
}

TEST_F(TranscriptLookup, LongNameFindsTheAgentsDirectoryByItsPrefix) {
  std::string cwd = "/srv/" + std::string(250, 'x');
  std::string name = agent_project_dir_name(cwd);
  std::string prefix = name.substr(0, 200) + "-";

  // Nothing there yet: the computed name.
  EXPECT_EQ(find_agent_project_dir(root_, cwd), root_ / name);

  // The agent wrote its directory with a suffix of its own (a hash form this program may not
  // reproduce): found by the 200 characters and the "-". A file of that shape is no directory.
  std::ofstream(root_ / (prefix + "aaaaaa")).put('x');
  fs::create_directory(root_ / (prefix + "q1w2e3"));
  fs::create_directory(root_ / (prefix + "z9"));
  EXPECT_EQ(find_agent_project_dir(root_, cwd), root_ / (prefix + "q1w2e3"));

  // The computed name, when it exists, wins.
  fs::create_directory(root_ / name);
  EXPECT_EQ(find_agent_project_dir(root_, cwd), root_ / name);
}

TEST_F(TranscriptLookup, ShortNamesAreNotMatchedByPrefix) {
  fs::create_directory(root_ / "-w-a-other");
  EXPECT_EQ(find_agent_project_dir(root_, "/w/a"), root_ / "-w-a");
}

}  // namespace
}  // namespace vantrel::types::api
