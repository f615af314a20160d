/**
 * The bytes of stored objects, one file per object version under the storage root, named by a
 * random id (never by the object's name). New bytes are written to a temporary file as they
 * arrive, flushed and renamed into place before the row that names them commits; a file whose row
 * never committed is removed again.
 */
import { randomUUID, createHash } from "node:crypto";
import { mkdirSync, renameSync, rmSync, readdirSync, type ReadStream } from "node:fs";
import { open, type FileHandle } from "node:fs/promises";
import { pipeline, Writable, type Readable } from "node:stream";
import { join } from "node:path";

export type StoredFile = { version: string; size: number; eTag: string };

export class ObjectFiles {
  constructor(private readonly root: string) {
    mkdirSync(join(root, "tmp"), { recursive: true, mode: 0o700 });
    mkdirSync(join(root, "objects"), { recursive: true, mode: 0o700 });
  }

  private pathOf(version: string): string {
    if (!/^[0-9a-f-]{36}$/.test(version)) throw new Error(`not an object version: ${version}`);
    return join(this.root, "objects", version.slice(0, 2), version);
  }

  /**
   * Writes the bytes of `source` durably under a new version id as they arrive, never holding
   * more than a piece of them. Answers as soon as the outcome is known: the stored file, or null,
   * with nothing kept, once the bytes come to a size that no longer `fits`; the rest of `source` is then read and
   * dropped, so that its sender can still be answered. Fails, with nothing kept, when `source`
   * fails (its sender went away) or the file cannot be written. `source` is listened to for
   * errors until it ends, whatever the outcome.
   */
  receive(source: Readable | AsyncIterable<Buffer> | Iterable<Buffer>, fits: (size: number) => boolean): Promise<StoredFile | null> {
    const version = randomUUID();
    const temp = join(this.root, "tmp", version);
    const md5 = createHash("md5");
    let size = 0;
    let file: FileHandle | null = null;
    // Once decided (refused, failed or kept), what still comes is dropped.
    let decided = false;
    return new Promise((resolve, reject) => {
      const drop = async (err: Error | null) => {
        decided = true;
        await file?.close().catch(() => undefined);
        file = null;
        rmSync(temp, { force: true });
        if (err) reject(err);
        else resolve(null);
      };
      const sink = new Writable({
        construct: (done) => {
          // A failure here is the service's: the sender is still answered.
          open(temp, "wx", 0o600).then(
            (opened) => {
              file = opened;
              done();
            },
            (err: Error) => void drop(err).then(() => done()),
          );
        },
        write: (piece: Buffer, _encoding, done) => {
          if (decided) return done();
          size += piece.length;
          if (!fits(size)) return void drop(null).then(() => done());
          md5.update(piece);
          file!.write(piece).then(() => done(), (err: Error) => void drop(err).then(() => done()));
        },
        final: (done) => {
          if (decided) return done();
          decided = true;
          const kept = file!;
          file = null;
          const settled = async () => {
            await kept.sync();
            await kept.close();
            return this.settle(version, temp);
          };
          settled().then(
            (stored) => {
              resolve({ version: stored, size, eTag: `"${md5.digest("hex")}"` });
              done();
            },
            (err: Error) => void kept.close().catch(() => undefined).then(() => drop(err)).then(() => done()),
          );
        },
        destroy: (err, done) => {
          if (decided) return done(err);
          void drop(err ?? new Error("the upload ended early")).then(() => done(err));
        },
      });
      // A failed source destroys the sink, whose destroy (once the file is open) removes it.
      pipeline(source, sink, () => undefined);
    });
  }

  private settle(version: string, temp: string): string {
    mkdirSync(join(this.root, "objects", version.slice(0, 2)), { recursive: true, mode: 0o700 });
    renameSync(temp, this.pathOf(version));
    return version;
  }

  /**
   * The bytes of a version, its file already open: an overwrite that removes the file later takes
   * nothing from this reader. Null when the file is gone (an overwrite or removal got there first).
   */
  async open(version: string): Promise<ReadStream | null> {
    try {
      return (await open(this.pathOf(version), "r")).createReadStream();
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code === "ENOENT") return null;
      throw err;
    }
  }

  remove(version: string | null | undefined): void {
    if (version) rmSync(this.pathOf(version), { force: true });
  }

  /**
   * Removes what a crash left: temporary files, and object files whose row never committed. Only
   * while no upload runs (at start-up), since a fresh file has no row until its upload commits.
   */
  sweep(committed: Set<string>): number {
    let removed = 0;
    for (const name of readdirSync(join(this.root, "tmp"))) {
      rmSync(join(this.root, "tmp", name), { force: true });
      removed++;
    }
    for (const shard of readdirSync(join(this.root, "objects"))) {
      for (const version of readdirSync(join(this.root, "objects", shard))) {
        if (!committed.has(version)) {
          rmSync(join(this.root, "objects", shard, version), { force: true });
          removed++;
        }
      }
    }
    return removed;
  }
}
