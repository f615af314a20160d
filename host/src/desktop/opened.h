#pragma once
// Files the operating system asked the program to open, queued for the front end.
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace zemro {

struct Opened {
  std::mutex mutex;
  std::deque<std::string> queue;            // not yet taken by the front end
  std::map<std::string, std::string> paths; // key → path of every opened file
};

void push_opened(Opened& opened, const std::string& path);

}  // namespace zemro
