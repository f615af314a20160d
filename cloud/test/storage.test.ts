import { readdirSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { cloud, newClient, ownService, PASSWORD, signedInUser, type OwnService } from "./service.js";

// The service runs in this test's process: a stream error nobody listens to would end it here.
let service: OwnService;
beforeAll(async () => {
  service = await ownService({}, "storage");
});
afterAll(() => service.close());

/** An account of the shared database, signed in on this file's service. */
async function signedInHere(tag: string) {
  const { id, email } = await signedInUser(tag);
  const client = newClient(service);
  const { data, error } = await client.auth.signInWithPassword({ email, password: PASSWORD });
  if (error || !data.session) throw new Error(`sign-in failed: ${error?.message}`);
  return { client, id, token: data.session.access_token };
}

/** The library's form around `bytes`, as supabase-js sends a Blob. */
function formOf(bytes: Buffer, type = "application/octet-stream") {
  const boundary = "----zemro-test-boundary";
  const head = `--${boundary}\r\ncontent-disposition: form-data; name="cacheControl"\r\n\r\n3600\r\n--${boundary}\r\ncontent-disposition: form-data; name=""; filename="blob"\r\ncontent-type: ${type}\r\n\r\n`;
  return { body: Buffer.concat([Buffer.from(head), bytes, Buffer.from(`\r\n--${boundary}--\r\n`)]), type: `multipart/form-data; boundary=${boundary}` };
}

type Cut = "before the body" | "in the body" | "after the body";

/**
 * A POST whose client goes away before the answer: after the head, halfway through the body, or
 * with a reset once all of it was sent. Resolves when the socket is closed.
 */
function hangUp(path: string, headers: Record<string, string>, body: Buffer, cut: Cut): Promise<void> {
  const { port } = new URL(service.url);
  return new Promise((resolve) => {
    const socket = connect(Number(port), "127.0.0.1", () => {
      const head = [`POST ${path} HTTP/1.1`, `host: 127.0.0.1:${port}`, `content-length: ${body.length}`, ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), "", ""].join("\r\n");
      socket.write(head);
      const sent = cut === "before the body" ? Buffer.alloc(0) : cut === "in the body" ? body.subarray(0, body.length >> 1) : body;
      socket.write(sent, () => (cut === "after the body" ? socket.resetAndDestroy() : socket.destroy()));
    });
    socket.on("error", () => undefined);
    socket.on("close", () => resolve());
  });
}

describe("uploads whose client goes away", () => {
  it("end only their own request: 100 of each kind, raw and form, with and without a session, keep nothing half-written and leave the service answering", async () => {
    const crashes: unknown[] = [];
    const crashed = (err: unknown) => crashes.push(err);
    process.on("uncaughtException", crashed);
    try {
      const user = await signedInHere("hangup");
      // An anonymous body stays under the 64 KiB every anonymous call is held to, so it reaches storage.
      const kinds = [
        { name: "raw, session", session: true, form: false, bytes: Buffer.alloc(256 * 1024, 7) },
        { name: "raw, anon key", session: false, form: false, bytes: Buffer.alloc(48 * 1024, 7) },
        { name: "form, session", session: true, form: true, bytes: Buffer.alloc(256 * 1024, 7) },
        { name: "form, anon key", session: false, form: true, bytes: Buffer.alloc(48 * 1024, 7) },
      ];
      const cuts: Cut[] = ["before the body", "in the body", "after the body"];
      const uploads = kinds.flatMap((kind) =>
        Array.from({ length: 100 }, (_, i) => () => {
          const form = formOf(kind.bytes);
          const headers = {
            apikey: service.anonKey,
            ...(kind.session ? { authorization: `Bearer ${user.token}` } : {}),
            "content-type": kind.form ? form.type : "application/octet-stream",
          };
          return hangUp(`/storage/v1/object/backups/${user.id}/${kind.form ? "form" : "raw"}-${i}.bin`, headers, kind.form ? form.body : kind.bytes, cuts[i % cuts.length]!);
        }),
      );
      for (let i = 0; i < uploads.length; i += 40) await Promise.all(uploads.slice(i, i + 40).map((u) => u()));

      // The service may still be working through the uploads whose clients left; an upload now
      // queues behind them at every step, so once it is answered they are all but done.
      const upload = await user.client.storage.from("backups").upload(`${user.id}/after.bin`, new Uint8Array([1, 2, 3]), { contentType: "application/octet-stream" });
      expect(upload.error).toBeNull();
      const download = await user.client.storage.from("backups").download(`${user.id}/after.bin`);
      expect([...new Uint8Array(await download.data!.arrayBuffer())]).toEqual([1, 2, 3]);
      const tmp = join(cloud().storageRoot, "tmp");
      await vi.waitFor(() => expect(readdirSync(tmp)).toEqual([]), { timeout: 10000 });
    } finally {
      process.off("uncaughtException", crashed);
    }
    expect(crashes).toEqual([]);
  });

  it.each([
    { name: "the anon key on a bucket only accounts write", bucket: "backups", session: false, status: 403 },
    { name: "an account outside its own folder", bucket: "backups", session: true, folder: "other", status: 403 },
    { name: "an account on a volume it does not own", bucket: "volumes", session: true, status: 403 },
  ])("refuses $name before reading any of the body", async ({ bucket, session, folder, status }) => {
    const user = await signedInHere("early");
    const owner = folder === "other" ? "00000000-0000-4000-8000-000000000000" : bucket === "volumes" ? "11111111-1111-4111-8111-111111111111" : user.id;
    const { port } = new URL(service.url);
    // A head that promises a body (under what an anonymous call may send), and not one byte of
    // it: the answer can only come from the head.
    const answer = await new Promise<string>((resolve, reject) => {
      const socket = connect(Number(port), "127.0.0.1", () => {
        socket.write(
          [
            `POST /storage/v1/object/${bucket}/${owner}/x.json HTTP/1.1`,
            `host: 127.0.0.1:${port}`,
            `apikey: ${service.anonKey}`,
            ...(session ? [`authorization: Bearer ${user.token}`] : []),
            "content-type: application/json",
            `content-length: ${60 * 1024}`,
            "",
            "",
          ].join("\r\n"),
        );
      });
      let text = "";
      socket.on("data", (d) => {
        text += d;
        if (text.includes("\r\n\r\n")) {
          socket.destroy();
          resolve(text);
        }
      });
      socket.on("error", reject);
    });
    expect(answer).toMatch(new RegExp(`^HTTP/1.1 ${status} `));
  });
});

describe("downloads", () => {
  it("racing overwrites of the same object answer the old bytes or the new, never an error", async () => {
    const user = await signedInHere("race");
    const name = `${user.id}/kb.json`;
    const put = (n: number) => user.client.storage.from("backups").upload(name, JSON.stringify({ n }), { contentType: "application/json", upsert: true, cacheControl: "0" });
    expect((await put(0)).error).toBeNull();
    const signed = await user.client.storage.from("backups").createSignedUrl(name, 600);
    const addresses = [
      signed.data!.signedUrl,
      `${service.url}/storage/v1/object/backups/${name}`,
      `${service.url}/storage/v1/object/authenticated/backups/${name}`,
    ];
    const headers = { apikey: service.anonKey, authorization: `Bearer ${user.token}` };
    const answers: { status: number; body: string }[] = [];
    let overwriting = true;
    const overwrites = (async () => {
      for (let n = 1; n <= 50; n++) expect((await put(n)).error).toBeNull();
      overwriting = false;
    })();
    // Downloads of each kind of address in a loop of its own, for as long as the overwrites run.
    const downloads = addresses.flatMap((address) =>
      Array.from({ length: 2 }, async () => {
        while (overwriting || answers.length < 300) {
          const response = await fetch(address, { headers });
          answers.push({ status: response.status, body: await response.text() });
        }
      }),
    );
    await Promise.all([overwrites, ...downloads]);
    expect(answers.filter((a) => a.status !== 200)).toEqual([]);
    for (const a of answers) expect(JSON.parse(a.body)).toEqual({ n: expect.any(Number) });
  });
});

describe("object answers", () => {
  // A page of the stranger's choosing, served from the service's own origin, must not run there.
  it.each([
    { type: "text/html", attachment: true },
    { type: "text/html; charset=utf-8", attachment: true },
    { type: "TEXT/HTML", attachment: true },
    { type: "image/svg+xml", attachment: true },
    { type: "application/xml", attachment: true },
    { type: "text/xml", attachment: true },
    { type: "application/xhtml+xml", attachment: true },
    { type: "application/x-made-up", attachment: true },
    // Refused as a request's content type, but a form's file part may carry it.
    { type: "text/plain,text/html", attachment: true, form: true },
    { type: "application/json", attachment: false },
    { type: "application/gzip", attachment: false },
  ])("serve $type sandboxed and unsniffed on every address that answers its bytes", async ({ type, attachment, form }) => {
    const user = await signedInHere("headers");
    const name = `${user.id}/page-${Math.random().toString(36).slice(2)}`;
    const page = Buffer.from("<script>parent.postMessage(location.hash, '*')</script>");
    const body = form ? formOf(page, type) : { body: page, type };
    const uploaded = await fetch(`${service.url}/storage/v1/object/backups/${name}`, {
      method: "POST",
      headers: { apikey: service.anonKey, authorization: `Bearer ${user.token}`, "content-type": body.type },
      body: body.body,
    });
    expect(uploaded.status).toBe(200);
    const signed = await user.client.storage.from("backups").createSignedUrl(name, 60);
    const bearer = { apikey: service.anonKey, authorization: `Bearer ${user.token}` };
    const answers = [
      await fetch(signed.data!.signedUrl),
      await fetch(`${service.url}/storage/v1/object/backups/${name}`, { headers: bearer }),
      await fetch(`${service.url}/storage/v1/object/authenticated/backups/${name}`, { headers: bearer }),
      await fetch(signed.data!.signedUrl, { method: "HEAD" }),
    ];
    for (const answer of answers) {
      expect(answer.status).toBe(200);
      expect(answer.headers.get("x-content-type-options")).toBe("nosniff");
      expect(answer.headers.get("content-security-policy")).toBe("sandbox; default-src 'none'");
      expect(answer.headers.get("content-disposition")).toBe(attachment ? "attachment" : null);
    }
  });
});
