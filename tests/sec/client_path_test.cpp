// Client reply paths: clients with the same pid in two pid namespaces each get their own
// replies, and names a user put in the way first neither deny a client nor get removed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include "hostile.h"
#include "sec_daemon.h"
#include "throwaway_user.h"
#include "vrf_ids.h"

namespace {

// Starts sec_client processes against a daemon, or a genrpcClient in the test itself, and examines
// the socket path each client binds for its replies. A process reports its path on stdout and its
// success in the exit status. The paths start with VRF and pid, and the tests fix only that part,
// leaving the ending open.
std::vector<std::string> clientArgv(const std::string &index, int rounds) {
  return {std::string(TR_BIN_DIR) + "/sec_client", std::to_string(kVrfSecClients), index,
          std::to_string(rounds)};
}

TEST(ClientPath, SamePidInTwoPidNamespacesGetsItsOwnReplies) {
  SecDaemon d(kVrfSecClients);
  ASSERT_TRUE(d.ready()) << d.log();
  std::vector<std::unique_ptr<ChildProcess>> clients;
  for (const char *index : {"nsA", "nsB"}) {
    // The forked child becomes pid 1 of a new pid namespace, but /tmp stays shared. Both clients
    // therefore want names with the same pid in the same directory.
    std::vector<std::string> argv = {"unshare", "-p", "-f", "--kill-child"};
    for (const std::string &a : clientArgv(index, 2000)) argv.push_back(a);
    // Both are started before either is waited for, so their 2000 rounds can overlap.
    clients.push_back(std::make_unique<ChildProcess>(argv, std::vector<std::string>{}));
  }
  std::vector<std::string> paths;
  for (auto &c : clients) {
    ProcResult r = c->stop(0, 30000);  // signal 0: only waits
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << c->err();
    paths.push_back(c->out());
  }
  ASSERT_EQ(paths.size(), 2u);
  std::string ns1 = "/tmp/zxctraceroute." + std::to_string(kVrfSecClients) + ".1.";
  EXPECT_EQ(paths[0].rfind(ns1, 0), 0u) << "not pid 1 in its namespace: " << paths[0];
  EXPECT_EQ(paths[1].rfind(ns1, 0), 0u) << paths[1];
  EXPECT_NE(paths[0], paths[1]);
}

TEST(ClientPath, NamesAUserPutInTheWayDenyNobodyAndStay) {
  ThrowawayUser attacker, victim;
  ASSERT_TRUE(attacker.ok() && victim.ok()) << "useradd failed";
  UserDir dir(victim);
  ASSERT_TRUE(dir.ok());
  SecDaemon d(kVrfSecClients);
  ASSERT_TRUE(d.ready()) << d.log();
  // The victim's client tells its pid and waits for the attacker to plant its names.
  std::vector<std::string> argv = victim.setprivArgv();
  std::string client;
  for (const std::string &a : clientArgv("victim", 20)) client += " " + a;
  for (const char *a : {"sh", "-c"}) argv.push_back(a);
  // exec keeps the shell's pid, so the number written is the one the client will have.
  argv.push_back("echo $$ > " + dir.at("pid") + "; while [ ! -e " + dir.at("go") +
                 " ]; do sleep 0.01; done; exec" + client);
  ChildProcess run(argv, {});
  // The shell creates the file before it writes the pid; the newline shows that the whole number
  // is there.
  ASSERT_TRUE(waitFor(5000, [&] { return readFile(dir.at("pid")).find('\n') != std::string::npos; }));
  std::string pid = readFile(dir.at("pid"));
  pid.pop_back();
  // The names of the old scheme for that pid: files, sockets and a dangling link.
  std::string prefix = "/tmp/zxctraceroute." + std::to_string(kVrfSecClients) + ".";
  std::vector<std::string> planted;
  for (int i = 0; i < 8; i++) planted.push_back(prefix + pid + "." + std::to_string(i));
  ASSERT_EQ(attacker.run([&] {
    for (size_t i = 0; i < planted.size(); i++) {
      if (i % 2 == 0) {
        int fd = open(planted[i].c_str(), O_CREAT | O_WRONLY, 0600);
        if (fd < 0) return 1;
        close(fd);
      } else if (symlink("/nonexistent", planted[i].c_str()) != 0) {
        return 2;
      }
    }
    return 0;
  }),
            0);
  // Releases the client only after all eight names are in place.
  int go = open(dir.at("go").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(go, 0);
  close(go);
  ProcResult r = run.stop(0, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string own = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(own.rfind(prefix + pid + ".", 0), 0u) << own;
  struct stat st {};
  EXPECT_NE(lstat(own.c_str(), &st), 0) << "the client left its path behind";
  for (const std::string &p : planted) {
    // lstat looks at the link itself; stat would follow it to a missing target and report it as
    // gone.
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << "removed what it did not create: " << p;
    unlink(p.c_str());
  }
}

TEST(ClientPath, ClientSocketIsWritableByADaemonOfAnyUser) {
  std::string srv = serverPath(kVrfSecClients);
  unlink(srv.c_str());
  int s = boundSocket(srv);
  ASSERT_GE(s, 0);
  // Under this mask a plain bind would create the socket with mode 0755, so the 0777 below has to
  // be set by the client.
  umask(022);
  genrpcClient c;
  ASSERT_TRUE(c.connect(kVrfSecClients).ok());
  struct stat st {};
  ASSERT_EQ(lstat(c.clientPath(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  c.close();
  close(s);
  unlink(srv.c_str());
}

}  // namespace
