/**
 * A browser for sign-in tests: follows redirects one by one the way a browser does, and a loopback
 * listener standing where the program's own one listens, recording what reaches "/auth/callback".
 */
import { createServer, type Server } from "node:http";

export type Listener = { port: number; hits: URL[]; close: () => Promise<void> };

export async function loopbackListener(): Promise<Listener> {
  const hits: URL[] = [];
  const server: Server = createServer((req, res) => {
    hits.push(new URL(req.url ?? "/", "http://127.0.0.1"));
    res.writeHead(200, { "content-type": "text/plain" }).end("You can close this window.");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { port: (server.address() as { port: number }).port, hits, close: () => new Promise((resolve) => server.close(() => resolve())) };
}

/** Every address the browser visits, from the first to the one that answered without redirecting. */
export async function browse(start: string, limit = 10): Promise<{ visited: string[]; status: number; body: string }> {
  const visited = [start];
  for (let i = 0; i < limit; i++) {
    const response = await fetch(visited.at(-1)!, { redirect: "manual" });
    const location = response.headers.get("location");
    if (response.status < 300 || response.status >= 400 || !location) return { visited, status: response.status, body: await response.text() };
    visited.push(new URL(location, visited.at(-1)!).href);
  }
  throw new Error(`more than ${limit} redirects: ${visited.join(" -> ")}`);
}
