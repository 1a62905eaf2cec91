#!/usr/bin/env bash
# What linking libcurl would cost the start-up of a command, measured on probe
# programs that do nothing else (so the loader's work is all there is):
#   static        linked -static-pie, as the commands are by default;
#   dynamic       the C and C++ libraries shared;
#   curl          the same with libcurl linked (Debian's, OpenSSL flavour),
#                 not called on the local path;
#   curl-init     libcurl linked and set up (curl_global_init, a multi handle),
#                 what a remote run does first;
#   dlopen-local  C++ runtime static, C library shared, libcurl loaded with
#                 dlopen only for a URL: a local run;
#   dlopen-url    the same program given a URL;
#   forward-local static, hands URLs to a separate dynamically linked program
#                 (exec): a local run;
#   forward-url   the same given a URL (the helper is curl-init).
# Instructions are callgrind's count for the whole process (the loader
# included); page faults are /usr/bin/time's minor faults, median of 11.
#
#   bench/remote_startup.sh
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > plain.cpp <<'CPP'
#include <cstdio>
#include <string>
int main(int argc, char** argv) {
  std::string s = argc > 1 ? argv[1] : "x";
  std::printf("%zu\n", s.size());
}
CPP
cat > curl.cpp <<'CPP'
#include <curl/curl.h>
#include <cstdio>
#include <string>
int main(int argc, char** argv) {
  std::string s = argc > 1 ? argv[1] : "x";
  if (s.starts_with("http")) std::printf("%s\n", curl_version());
  std::printf("%zu\n", s.size());
}
CPP
cat > curl_init.cpp <<'CPP'
#include <curl/curl.h>
#include <cstdio>
#include <string>
int main(int argc, char** argv) {
  std::string s = argc > 1 ? argv[1] : "x";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  curl_multi_cleanup(multi);
  std::printf("%zu\n", s.size());
}
CPP
cat > dlopen.cpp <<'CPP'
#include <dlfcn.h>
#include <cstdio>
#include <string>
int main(int argc, char** argv) {
  std::string s = argc > 1 ? argv[1] : "x";
  if (s.starts_with("http")) {
    void* curl = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (curl == nullptr) return 1;
    reinterpret_cast<int (*)(long)>(dlsym(curl, "curl_global_init"))(3);
  }
  std::printf("%zu\n", s.size());
}
CPP
cat > forward.cpp <<'CPP'
#include <unistd.h>
#include <cstdio>
#include <cstring>
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "http", 4) == 0) {
      argv[0] = const_cast<char*>("./curl-init");
      execv(argv[0], argv);
      return 1;
    }
  }
  std::printf("local\n");
}
CPP

flags=(-std=c++23 -O2)
g++ "${flags[@]}" -fPIE -static-pie plain.cpp -o static
g++ "${flags[@]}" plain.cpp -o dynamic
g++ "${flags[@]}" curl.cpp -lcurl -o curl
g++ "${flags[@]}" curl_init.cpp -lcurl -o curl-init
g++ "${flags[@]}" -static-libstdc++ -static-libgcc dlopen.cpp -o dlopen
g++ "${flags[@]}" -fPIE -static-pie forward.cpp -o forward

instructions() {
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p' | tail -n 1
}
faults() {
  for _ in $(seq 11); do /usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -n 1; done | sort -n | sed -n 6p
}

printf '%-14s %14s %12s\n' program instructions page_faults
for probe in "static x" "dynamic x" "curl x" "curl-init x" "dlopen-local:dlopen x" "dlopen-url:dlopen http" \
             "forward-local:forward x" "forward-url:forward http"; do
  name=${probe%%:*}
  command=${probe#*:}
  [ "$name" != "$probe" ] || name=${probe%% *}
  read -r -a args <<<"$command"
  args[0]=./${args[0]}
  printf '%-14s %14s %12s\n' "$name" "$(instructions "${args[@]}")" "$(faults "${args[@]}")"
done
