#include "shell/reply.h"

#include <gio/gio.h>

namespace shell {

ReplyChannel::~ReplyChannel() {
  if (!done_.exchange(true) && sink_) sink_(CommandReply::fail("no answer"));
}

bool ReplyChannel::send(CommandReply reply) {
  if (done_.exchange(true)) return false;
  if (sink_) sink_(std::move(reply));
  return true;
}

CommandReply deflated(CommandReply reply) {
  if (reply.kind != CommandReply::Kind::Encoded) return reply;
  const std::string& text = reply.text;
  // The fastest level: the answer is text of few distinct words, and the time goes to carrying it.
  GConverter* zlib = G_CONVERTER(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 1));
  shell::Bytes out(text.size() / 4 + 256);
  size_t in = 0;
  size_t done = 0;
  for (;;) {
    gsize read = 0;
    gsize written = 0;
    GError* error = nullptr;
    GConverterResult result = g_converter_convert(zlib, text.data() + in, text.size() - in, out.data() + done,
                                                  out.size() - done, G_CONVERTER_INPUT_AT_END, &read, &written, &error);
    in += read;
    done += written;
    if (result == G_CONVERTER_FINISHED) break;
    if (result == G_CONVERTER_ERROR) {
      const bool full = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE);
      g_error_free(error);
      // Compressing text in memory fails only for want of room; anything else goes out as it is.
      if (!full) {
        g_object_unref(zlib);
        return reply;
      }
    }
    if (result == G_CONVERTER_ERROR || done == out.size()) out.resize(out.size() * 2);
  }
  g_object_unref(zlib);
  out.resize(done);
  return CommandReply::raw(std::move(out));
}

}  // namespace shell
