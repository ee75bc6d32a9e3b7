// Replays fuzz inputs without libFuzzer: each argument is a file or a folder of files, and every
// file is passed once to the target. A crash or a sanitizer report fails the run.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool readWhole(const std::string &path, std::vector<uint8_t> &out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

// Returns the number of inputs run, or -1 when one could not be read.
int replay(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) return -1;
    int total = 0;
    while (dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int n = replay(path + "/" + e->d_name);
      if (n < 0) {
        total = -1;
        break;
      }
      total += n;
    }
    closedir(dir);
    return total;
  }
  std::vector<uint8_t> data;
  if (!readWhole(path, data)) return -1;
  // A heap block of exactly the input's size, so that ASan catches a read past its end.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[data.size() + (data.empty() ? 1 : 0)]);
  if (!data.empty()) memcpy(exact.get(), data.data(), data.size());
  LLVMFuzzerTestOneInput(exact.get(), data.size());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  int total = 0;
  for (int i = 1; i < argc; i++) {
    int n = replay(argv[i]);
    if (n < 0) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    total += n;
  }
  printf("%d inputs replayed\n", total);
  // An empty corpus is a mistake in the tree, not a pass.
  return total > 0 ? 0 : 1;
}
