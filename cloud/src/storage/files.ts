/**
 * The bytes of stored objects, one file per object version under the storage root, named by a
 * random id (never by the object's name). New bytes are written to a temporary file as they
 * arrive, flushed and renamed into place before the row that names them commits; a file whose row
 * never committed is removed again.
 */
import { randomUUID, createHash } from "node:crypto";
import { mkdirSync, renameSync, rmSync, readdirSync, createReadStream, type ReadStream } from "node:fs";
import { open } from "node:fs/promises";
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
   * more than a piece of them; null, with nothing kept and `source` no longer read, as soon as
   * more than `limit` bytes came.
   */
  async receive(source: AsyncIterable<Buffer> | Iterable<Buffer>, limit: number): Promise<StoredFile | null> {
    const version = randomUUID();
    const temp = join(this.root, "tmp", version);
    const md5 = createHash("md5");
    let size = 0;
    const file = await open(temp, "wx", 0o600);
    let kept = false;
    try {
      for await (const piece of source) {
        size += piece.length;
        if (size > limit) break;
        md5.update(piece);
        await file.write(piece);
      }
      if (size <= limit) {
        await file.sync();
        kept = true;
      }
    } finally {
      await file.close();
      if (!kept) rmSync(temp, { force: true });
    }
    if (!kept) return null;
    return { version: this.settle(version, temp), size, eTag: `"${md5.digest("hex")}"` };
  }

  private settle(version: string, temp: string): string {
    mkdirSync(join(this.root, "objects", version.slice(0, 2)), { recursive: true, mode: 0o700 });
    renameSync(temp, this.pathOf(version));
    return version;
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
