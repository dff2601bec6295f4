// bt-write-sample FILE: writes the sample receive file, so that
// docs/sample/getdata.txt can be made again after the sample changes.
#include <cstdio>

#include "tests/sample/sample_receive_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bt-write-sample FILE\n", stderr);
    return 2;
  }
  const std::string sample = bt::test::sample_receive_file();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(sample.data(), 1, sample.size(), out) != sample.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
