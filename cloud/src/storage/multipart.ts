/**
 * The one multipart form supabase-js sends for a Blob upload: a `cacheControl` field, maybe a
 * `metadata` field, and the file part. Answers null for a body that is not such a form.
 */

export type FormUpload = { bytes: Buffer; contentType: string | null; cacheControl: string | null };

export function readFormUpload(body: Buffer, contentType: string): FormUpload | null {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType);
  const boundary = m?.[1] ?? m?.[2];
  if (!boundary) return null;
  const delimiter = Buffer.from(`--${boundary}`);
  let file: Buffer | null = null;
  let fileType: string | null = null;
  let cacheControl: string | null = null;
  let start = body.indexOf(delimiter);
  while (start >= 0) {
    const partStart = start + delimiter.length;
    if (body.subarray(partStart, partStart + 2).toString() === "--") break;
    const next = body.indexOf(delimiter, partStart);
    if (next < 0) return null;
    // Each part: CRLF, headers, blank line, content, CRLF before the next delimiter.
    const part = body.subarray(partStart + 2, next - 2);
    const headerEnd = part.indexOf("\r\n\r\n");
    if (headerEnd < 0) return null;
    const headers = part.subarray(0, headerEnd).toString("utf8");
    const content = part.subarray(headerEnd + 4);
    const name = /name="([^"]*)"/i.exec(headers)?.[1] ?? "";
    const isFile = /filename=/i.test(headers) || name === "";
    if (isFile && file === null) {
      file = content;
      fileType = /content-type:\s*([^\r\n]+)/i.exec(headers)?.[1]?.trim() ?? null;
    } else if (name === "cacheControl") cacheControl = content.toString("utf8");
    start = next;
  }
  return file === null ? null : { bytes: file, contentType: fileType, cacheControl };
}
