// The embedded management client names the VRF after the network namespace it runs in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "proc_runner.h"

namespace {

const std::string kProbe = std::string(TR_BIN_DIR) + "/tr_vrfname_probe";

// A named namespace of this run, deleted again even when the test fails.
class NamedNetns {
 public:
  explicit NamedNetns(const std::string &name) : name_(name) {
    ok_ = runProcess({"ip", "netns", "add", name_}, {}, 10000).status == 0;
  }
  ~NamedNetns() {
    if (ok_) runProcess({"ip", "netns", "delete", name_}, {}, 10000);
  }
  bool ok() const { return ok_; }
  const std::string &name() const { return name_; }

 private:
  std::string name_;
  bool ok_ = false;
};

TEST(VrfNameTest, NameOfTheNamespaceDefaultOrFailure) {
  std::string base = "trfound" + std::to_string(getpid());
  NamedNetns named(base + "-blue");
  // The name buffer holds 64 characters: a longer namespace name cannot be a VRF name.
  NamedNetns tooLong(base + std::string(70 - base.size(), 'x'));
  ASSERT_TRUE(named.ok());
  ASSERT_TRUE(tooLong.ok());

  struct Row {
    std::vector<std::string> argv;
    int status;
    std::string out;
  };
  const Row rows[] = {
      {{kProbe}, 0, "default\n"},
      {{"ip", "netns", "exec", named.name(), kProbe}, 0, named.name() + "\n"},
      {{"ip", "netns", "exec", tooLong.name(), kProbe}, 1, ""},
      {{"unshare", "-n", kProbe}, 1, ""},
  };
  for (const Row &row : rows) {
    ProcResult r = runProcess(row.argv, {}, 10000);
    ASSERT_TRUE(r.exited) << row.argv[0] << " " << r.err;
    EXPECT_EQ(r.status, row.status) << row.argv.size() << " " << r.err;
    EXPECT_EQ(r.out, row.out);
  }
}

}  // namespace
