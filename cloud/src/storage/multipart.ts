/**
 * The one multipart form supabase-js sends for a Blob upload, read as it streams: a `cacheControl`
 * field, maybe a `metadata` field, and the file part, whose bytes go to `keep` as they arrive and
 * are never held whole. Answers "tooLarge" as soon as `keep` refused the file for its size, and
 * null for a body that is not such a form (a file it kept is given to `discard` then).
 */
import type { IncomingHttpHeaders } from "node:http";
import type { Readable } from "node:stream";
import { Busboy, type BusboyHeaders, type BusboyInstance } from "@fastify/busboy";
import type { StoredFile } from "./files.js";

export type FormUpload = { stored: StoredFile; contentType: string | null; cacheControl: string | null };

// Fields beside the file are a few bytes; anything more is not the library's form.
const FIELD_LIMITS = { fields: 8, fieldSize: 16 * 1024, files: 1, parts: 10 };

export function receiveFormUpload(
  body: Readable,
  headers: IncomingHttpHeaders,
  keep: (file: Readable) => Promise<StoredFile | null>,
  discard: (stored: StoredFile) => void,
): Promise<FormUpload | "tooLarge" | null> {
  return new Promise((resolve, reject) => {
    let form: BusboyInstance;
    try {
      form = new Busboy({ headers: headers as BusboyHeaders, limits: FIELD_LIMITS });
    } catch {
      resolve(null);
      return;
    }
    let cacheControl: string | null = null;
    let contentType: string | null = null;
    let file: Readable | null = null;
    let kept: Promise<StoredFile | null> | null = null;
    const stop = () => {
      body.unpipe(form);
      body.destroy();
    };
    form.on("field", (name: string, value: string) => {
      if (name === "cacheControl") cacheControl = value;
    });
    form.on("file", (_field: string, stream: Readable, _name: string, _encoding: string, mimetype: string) => {
      file = stream;
      contentType = mimetype || null;
      kept = keep(stream);
      kept.then(
        (stored) => {
          if (stored) return;
          stop();
          resolve("tooLarge");
        },
        (err) => {
          stop();
          reject(err);
        },
      );
    });
    form.on("finish", () => {
      if (!kept) return resolve(null);
      resolve(kept.then((stored) => (stored ? { stored, contentType, cacheControl } : "tooLarge")));
    });
    form.on("error", () => {
      stop();
      if (!kept) return resolve(null);
      resolve(kept.then((stored) => (stored ? (discard(stored), null) : "tooLarge")));
    });
    // The caller went away: the file being written ends with the error, and its bytes with it.
    body.on("error", (err) => {
      file?.destroy(err);
      if (!kept) reject(err);
    });
    body.pipe(form);
  });
}
