/**
 * Bounds on what one client holds of the service: its connections at once (per client address;
 * a trusted proxy's connections carry many clients and are not counted), the time to send a
 * request's headers, the time to send its body, and for an upload, which may rightly take long,
 * a minimum rate instead. A request past its bound is answered 408 when nothing has been answered
 * yet, and its connection is closed; a handler still reading it sees the client gone. Time the
 * service itself spends before it reads on (a body waiting in its buffer) is never the client's.
 */
import type { IncomingMessage, Server, ServerResponse } from "node:http";
import type { Socket } from "node:net";
import { clientOf } from "./limits.js";

export type TimeBounds = {
  /** From a request's first byte to its last header. */
  headersSeconds: number;
  /** From the last header to the last byte of the body, for everything but an upload. */
  bodySeconds: number;
  /** What an upload's body must average over each period, unless the service is the one behind. */
  uploadBytesPerSecond: number;
  uploadPeriodSeconds: number;
  /** A connection on which nothing moves either way. */
  idleSeconds: number;
};

export const TIME_BOUNDS: TimeBounds = {
  headersSeconds: 10,
  bodySeconds: 60,
  uploadBytesPerSecond: 16 * 1024,
  uploadPeriodSeconds: 10,
  idleSeconds: 120,
};

/** The server options that carry the bounds Node keeps itself (headers, idle connections). */
export function serverTimeouts(bounds: TimeBounds) {
  return {
    connectionTimeout: bounds.idleSeconds * 1000,
    // The bodies are watched here; Node's whole-request clock would cut long uploads.
    requestTimeout: 0,
    http: { headersTimeout: bounds.headersSeconds * 1000, connectionsCheckingInterval: 1000 },
  };
}

type Watch = { req: IncomingMessage; res: ServerResponse; upload: boolean; started: number; mark: { at: number; bytes: number } };

const watched = new WeakMap<IncomingMessage, Watch>();

/** Lets the request's body take as long as it keeps the upload rate. */
export function allowSlowBody(req: IncomingMessage): void {
  const watch = watched.get(req);
  if (watch) watch.upload = true;
}

const TIMEOUT_BODY = JSON.stringify({ statusCode: 408, error: "Request Timeout", message: "The request was not sent in time" });

function cutOff({ req, res }: Watch): void {
  const socket = req.socket;
  if (!res.headersSent && socket.writable) {
    socket.write(`HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: ${TIMEOUT_BODY.length}\r\n\r\n${TIMEOUT_BODY}`);
  }
  socket.destroy();
}

/** Whether the request is past its bound at `now`; moves an upload's measuring mark on. */
function isLate(watch: Watch, bounds: TimeBounds, now: number): boolean {
  const bytes = watch.req.socket.bytesRead;
  // What came is waiting for the service: the client is not the one behind.
  if (watch.req.readableLength > 0) {
    watch.started = now;
    watch.mark = { at: now, bytes };
    return false;
  }
  if (!watch.upload) return now - watch.started > bounds.bodySeconds * 1000;
  const period = bounds.uploadPeriodSeconds * 1000;
  if (now - watch.mark.at < period) return false;
  if (bytes - watch.mark.bytes < (bounds.uploadBytesPerSecond * (now - watch.mark.at)) / 1000) return true;
  watch.mark = { at: now, bytes };
  return false;
}

/**
 * Watches every request of `server` until its body is in, and counts connections per client
 * address (at most `perAddress`, an IPv6 client by its /64 as `clientOf` has it, none counted for
 * `isTrustedProxy`); answers a function that stops the watch.
 */
export function boundRequests(server: Server, bounds: TimeBounds, perAddress: number | null, isTrustedProxy: (address: string) => boolean): () => void {
  const open = new Map<string, number>();
  server.on("connection", (socket: Socket) => {
    const address = socket.remoteAddress;
    if (perAddress === null || !address || isTrustedProxy(address)) return;
    const client = clientOf(address);
    const count = open.get(client) ?? 0;
    if (count >= perAddress) {
      socket.destroy();
      return;
    }
    open.set(client, count + 1);
    socket.once("close", () => {
      const left = (open.get(client) ?? 1) - 1;
      if (left > 0) open.set(client, left);
      else open.delete(client);
    });
  });

  const pending = new Set<Watch>();
  // Before the service's own handler, so a route can mark its body as an upload.
  server.prependListener("request", (req: IncomingMessage, res: ServerResponse) => {
    if (req.complete) return;
    const now = Date.now();
    const watch = { req, res, upload: false, started: now, mark: { at: now, bytes: req.socket.bytesRead } };
    watched.set(req, watch);
    pending.add(watch);
  });
  const timer = setInterval(() => {
    const now = Date.now();
    for (const watch of pending) {
      if (watch.req.complete || watch.req.socket.destroyed) pending.delete(watch);
      else if (isLate(watch, bounds, now)) {
        pending.delete(watch);
        cutOff(watch);
      }
    }
  }, 1000);
  timer.unref();
  return () => clearInterval(timer);
}
