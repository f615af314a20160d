#include "shell/reply.h"

namespace shell {

ReplyChannel::~ReplyChannel() {
  if (!done_.exchange(true) && sink_) sink_(CommandReply::fail("no answer"));
}

bool ReplyChannel::send(CommandReply reply) {
  if (done_.exchange(true)) return false;
  if (sink_) sink_(std::move(reply));
  return true;
}

}  // namespace shell
