/**
 * The one multipart form supabase-js sends for a Blob upload, read as it streams: a `cacheControl`
 * field, maybe a `metadata` field, and the file part, whose bytes go to `keep` as they arrive and
 * are never held whole. Answers "tooLarge" as soon as `keep` refused the file for its size, and
 * null for a body that is not such a form (a file it kept is given to `discard` then). The body is
 * read to its end whatever the answer, so that its sender can still be answered; a sender who goes
 * away fails the file being written and the answer, never more.
 */
import type { IncomingHttpHeaders } from "node:http";
import { pipeline, Writable, type Readable } from "node:stream";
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
    let form: BusboyInstance | null = null;
    try {
      form = new Busboy({ headers: headers as BusboyHeaders, limits: FIELD_LIMITS });
    } catch {
      resolve(null);
    }
    let cacheControl: string | null = null;
    let contentType: string | null = null;
    let file: Readable | null = null;
    let kept: Promise<StoredFile | null> | null = null;
    // The form is fed until it broke or its file was refused; the rest of the body is dropped.
    let feeding = form !== null;
    let fed: (() => void) | null = null;
    const release = () => {
      const next = fed;
      fed = null;
      next?.();
    };
    const stopFeeding = () => {
      feeding = false;
      release();
    };
    const feed = new Writable({
      write: (piece: Buffer, _encoding, done) => {
        if (!feeding) return done();
        fed = done;
        form!.write(piece, release);
      },
      final: (done) => {
        if (feeding) form!.end();
        done();
      },
    });
    // The sender went away: the file being written fails with it, and its bytes go.
    pipeline(body, feed, (err) => {
      if (!err) return;
      stopFeeding();
      if (file) file.destroy(err);
      else reject(err);
    });
    if (!form) return;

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
          stopFeeding();
          resolve("tooLarge");
        },
        (err) => {
          stopFeeding();
          reject(err);
        },
      );
    });
    form.on("finish", () => {
      if (!kept) return resolve(null);
      resolve(kept.then((stored) => (stored ? { stored, contentType, cacheControl } : "tooLarge")));
    });
    // Not a form: the file part, if one began, ends with the error and is not kept.
    form.on("error", (err: Error) => {
      stopFeeding();
      if (!kept) return resolve(null);
      file?.destroy(err);
      resolve(kept.then((stored) => (stored ? (discard(stored), null) : "tooLarge"), () => null));
    });
  });
}
