#pragma once
// Reading back an answer the host sent compressed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/reply.h"

namespace zemro {

// The zlib stream back as text, as the page's decompression stream reads it.
inline std::string inflated(const shell::Bytes& bytes) {
  GConverter* zlib = G_CONVERTER(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB));
  GInputStream* raw = g_memory_input_stream_new_from_data(bytes.data(), gssize(bytes.size()), nullptr);
  GInputStream* stream = g_converter_input_stream_new(raw, zlib);
  std::string out;
  char buffer[4096];
  gssize n = 0;
  GError* error = nullptr;
  while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error)) > 0) out.append(buffer, size_t(n));
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  g_object_unref(stream);
  g_object_unref(raw);
  g_object_unref(zlib);
  return out;
}

}  // namespace zemro
