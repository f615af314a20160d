/**
 * The bytes of stored objects, one file per object version under the storage root, named by a
 * random id (never by the object's name). New bytes are written to a temporary file, flushed and
 * renamed into place before the row that names them commits; a file whose row never committed is
 * removed again.
 */
import { randomUUID, createHash } from "node:crypto";
import { mkdirSync, openSync, writeSync, fsyncSync, closeSync, renameSync, rmSync, readdirSync, createReadStream, type ReadStream } from "node:fs";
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

  /** Writes the bytes durably under a new version id. */
  write(bytes: Buffer): StoredFile {
    const version = randomUUID();
    const temp = join(this.root, "tmp", version);
    const fd = openSync(temp, "wx", 0o600);
    try {
      writeSync(fd, bytes);
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
    const target = this.pathOf(version);
    mkdirSync(join(this.root, "objects", version.slice(0, 2)), { recursive: true, mode: 0o700 });
    renameSync(temp, target);
    return { version, size: bytes.length, eTag: `"${createHash("md5").update(bytes).digest("hex")}"` };
  }

  read(version: string): ReadStream {
    return createReadStream(this.pathOf(version));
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
