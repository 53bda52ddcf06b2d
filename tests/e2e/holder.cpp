// A stand-in for a virus scanner or an indexer, for the Windows tests: it
// waits for a copy in the making (.tolvex-*) to appear in FOLDER and opens
// it for reading, sharing reading and writing, and deleting too when SHARE
// is "delete". It prints "waiting" once it watches; once it has the file it
// holds it for MILLISECONDS and prints "held"; when the file is gone before
// it ever got it, it prints "refused".
//
//     holder FOLDER MILLISECONDS nodelete|delete
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: holder FOLDER MILLISECONDS nodelete|delete\n");
    return 2;
  }
  const std::string folder = argv[1];
  const DWORD hold = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (std::string(argv[3]) == "delete") share |= FILE_SHARE_DELETE;
  std::printf("waiting\n");
  std::fflush(stdout);
  bool seen = false;
  for (int tries = 0; tries < 20000; ++tries) {
    WIN32_FIND_DATAA found;
    const HANDLE find = FindFirstFileA((folder + "\\.tolvex-*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      if (seen) break;  // made and named while the holder could not get in
      Sleep(1);
      continue;
    }
    FindClose(find);
    seen = true;
    const HANDLE file = CreateFileA((folder + "\\" + found.cFileName).c_str(), GENERIC_READ, share,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::printf("held\n");
      std::fflush(stdout);
      Sleep(hold);
      CloseHandle(file);
      return 0;
    }
    Sleep(1);
  }
  std::printf(seen ? "refused\n" : "never saw a copy in the making\n");
  return seen ? 0 : 1;
}
