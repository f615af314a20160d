// A service stops promptly whatever it has under way: data requests held at the database or
// waiting their turn, an upload whose body is still coming, keep-alive connections whose answers
// go out after the stop began.
import { readdirSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { cloud, ownerPool, ownService, signedInUser } from "./service.js";

/** An upload that sends its head and half its body, then waits; its answer or end, whichever comes. */
function halfUpload(url: string, path: string, headers: Record<string, string>) {
  const { port } = new URL(url);
  const socket = connect(Number(port), "127.0.0.1");
  socket.on("error", () => undefined);
  const head = [`POST ${path} HTTP/1.1`, `host: 127.0.0.1:${port}`, "content-length: 2048", ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), "", ""];
  socket.write(head.join("\r\n") + "x".repeat(1024));
  let text = "";
  socket.on("data", (d) => (text += d));
  const ended = new Promise<string>((resolve) => socket.on("close", () => resolve(text.split(" ")[1] ?? "closed unanswered")));
  return { ended, leave: () => socket.destroy() };
}

describe("a service that stops", () => {
  it("refuses the requests waiting for the database, cuts an upload in flight, and ends once the running ones are answered", async () => {
    const service = await ownService({}, "stopping");
    const reader = await signedInUser("held-reader", service);
    const uploader = await signedInUser("half-uploader", service);
    const pool = ownerPool();
    const locker = await pool.connect();
    const tmp = join(cloud().storageRoot, "tmp");
    const tmpBefore = readdirSync(tmp).length;
    let closed = false;
    let upload: ReturnType<typeof halfUpload> | undefined;
    try {
      await locker.query("begin");
      await locker.query("lock table public.volume_versions in access exclusive mode");
      // Through one keep-alive client: two of the session's reads (its share) reach the database
      // and wait there for the lock, the other four wait for their turn.
      const reads = Array.from({ length: 6 }, async () => {
        const response = await fetch(`${service.url}/rest/v1/volume_versions?select=id&limit=1`, { headers: { apikey: service.anonKey, authorization: `Bearer ${reader.token}` } });
        await response.arrayBuffer();
        return response.status;
      });
      await vi.waitFor(async () => {
        const { rows } = await pool.query("select count(*)::int as n from pg_stat_activity where wait_event_type = 'Lock' and query like '%volume_versions%'");
        expect(rows[0].n).toBe(2);
      });
      upload = halfUpload(service.url, `/storage/v1/object/backups/${uploader.id}/half.bin`, { apikey: service.anonKey, authorization: `Bearer ${uploader.token}`, "content-type": "application/octet-stream" });
      await vi.waitFor(() => expect(readdirSync(tmp).length).toBeGreaterThan(tmpBefore));

      const closing = service.close().then(() => void (closed = true));
      // While the two still hold the database: the four waiting are refused, the upload is cut.
      expect(await upload.ended).toBe("503");
      const settled: number[] = [];
      reads.forEach((r) => void r.then((status) => settled.push(status)));
      await vi.waitFor(() => expect(settled).toEqual([503, 503, 503, 503]));
      expect(closed).toBe(false);

      await locker.query("commit");
      expect((await Promise.all(reads)).sort()).toEqual([200, 200, 503, 503, 503, 503]);
      // Their connection was kept alive; the service does not wait out its client's keep-alive time.
      await vi.waitFor(() => expect(closed).toBe(true), { timeout: 10000 });
      await closing;
      expect(readdirSync(tmp).length).toBe(tmpBefore);
    } finally {
      upload?.leave();
      await locker.query("rollback").catch(() => undefined);
      locker.release();
      await pool.end();
      if (!closed) await service.close();
    }
  });

  it("ends a keep-alive connection whose answer was going out when the stop began, once the answer is sent", async () => {
    const service = await ownService({}, "stopping-answer");
    let closed = false;
    const user = await signedInUser("slow-reader", service);
    const size = 16 * 1024 * 1024;
    const name = `${user.id}/large.bin`;
    expect((await user.client.storage.from("backups").upload(name, new Uint8Array(size))).error).toBeNull();
    // A download read a piece at a time: its head is out, most of its body waits for the client.
    const { port } = new URL(service.url);
    const socket = connect(Number(port), "127.0.0.1");
    socket.on("error", () => undefined);
    try {
      let received = 0;
      const ended = new Promise<void>((resolve) => socket.on("end", () => resolve()));
      const first = new Promise<void>((resolve) => socket.once("data", () => resolve()));
      socket.on("data", (d: Buffer) => void (received += d.length));
      socket.write(`GET /storage/v1/object/backups/${name} HTTP/1.1\r\nhost: 127.0.0.1:${port}\r\napikey: ${service.anonKey}\r\nauthorization: Bearer ${user.token}\r\n\r\n`);
      await first;
      socket.pause();
      const closing = service.close().then(() => void (closed = true));
      // Past the moment the service let go of its idle connections.
      await vi.waitFor(() => expect(service.server.listening).toBe(false));
      socket.resume();
      // The whole answer comes, then the service ends the connection itself rather than keep it alive.
      await ended;
      expect(received).toBeGreaterThan(size);
      await vi.waitFor(() => expect(closed).toBe(true), { timeout: 10000 });
      await closing;
    } finally {
      socket.destroy();
      if (!closed) await service.close();
    }
  });
});
