import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { PassThrough } from "node:stream";
import { afterAll, describe, expect, it } from "vitest";
import { ObjectFiles } from "../src/storage/files.js";

const root = mkdtempSync(join(tmpdir(), "zemro-cloud-files-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

describe("object files", () => {
  it("keeps the files rows name and removes what a crash left behind", async () => {
    const files = new ObjectFiles(root);
    const kept = (await files.receive([Buffer.from("kept")], (size) => size <= 4))!;
    const orphan = (await files.receive([Buffer.from("orphan")], (size) => size <= 6))!;
    writeFileSync(join(root, "tmp", "half-written"), "x");
    expect(kept).toMatchObject({ size: 4, eTag: `"${createHash("md5").update("kept").digest("hex")}"` });
    expect(files.sweep(new Set([kept.version]))).toBe(2);
    expect(readdirSync(join(root, "tmp"))).toEqual([]);
    expect(existsSync(join(root, "objects", kept.version.slice(0, 2), kept.version))).toBe(true);
    expect(existsSync(join(root, "objects", orphan.version.slice(0, 2), orphan.version))).toBe(false);
  });

  it("keeps nothing of a source that fails while its file is still being opened", async () => {
    const files = new ObjectFiles(root);
    for (let i = 0; i < 20; i++) {
      const source = new PassThrough();
      const received = files.receive(source, (size) => size <= 100);
      source.destroy(new Error("the sender went away"));
      await expect(received).rejects.toThrow("the sender went away");
    }
    // Queued behind those opens on the file system's threads: once it is kept, they have run.
    const kept = (await files.receive([Buffer.from("x")], (size) => size <= 1))!;
    expect(readdirSync(join(root, "tmp"))).toEqual([]);
    files.remove(kept.version);
  });
});
