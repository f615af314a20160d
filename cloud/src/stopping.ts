/**
 * How the service stops: at once, whatever is under way. Node's `server.close()` ends only the
 * connections idle at that moment and then waits for every other one to end by itself: a
 * keep-alive connection whose answer was still going out sat idle afterwards until its client's
 * keep-alive time ran out (72 s), and an upload still coming in held it as long as its client kept
 * sending. Once the service begins to stop, here: data requests waiting for their turn at the
 * database are refused (503), a request whose body is still coming is answered 503 and cut, an
 * answer not yet begun closes its connection behind it, and every connection goes as soon as it
 * is idle. Requests already at the database finish there.
 */
import type { IncomingMessage, ServerResponse } from "node:http";
import type { FastifyInstance } from "fastify";
import type { Db } from "./db.js";

const STOPPING_BODY = JSON.stringify({ statusCode: 503, error: "Service Unavailable", message: "The service is stopping. Try again in a moment." });

/** Answers 503 when nothing was answered yet, and closes the connection. */
function cut(req: IncomingMessage, res: ServerResponse): void {
  const socket = req.socket;
  if (!res.headersSent && socket.writable) {
    socket.write(`HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: ${STOPPING_BODY.length}\r\n\r\n${STOPPING_BODY}`);
  }
  socket.destroy();
}

/** Makes `app.close()` end promptly, with the data requests of `db` refused while they wait. */
export function stopPromptly(app: FastifyInstance, db: Db): void {
  const server = app.server;
  const live = new Set<{ req: IncomingMessage; res: ServerResponse }>();
  let stopping = false;
  server.prependListener("request", (req: IncomingMessage, res: ServerResponse) => {
    const exchange = { req, res };
    live.add(exchange);
    // After Node's own listener has let go of the connection: it is idle now, unless another request came on it.
    res.once("close", () => {
      live.delete(exchange);
      if (stopping) server.closeIdleConnections();
    });
  });
  app.addHook("preClose", async () => {
    stopping = true;
    db.turns.close();
    for (const { req, res } of live) {
      if (!req.complete) cut(req, res);
      else if (!res.headersSent) res.shouldKeepAlive = false;
    }
  });
}
