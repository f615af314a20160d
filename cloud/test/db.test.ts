// The service outlives the database ending its idle connections (a restart of PostgreSQL, an administrator).
import { describe, expect, it } from "vitest";
import { cloud, ownerPool } from "./service.js";

describe("the database pools", () => {
  it("drop connections the server ended and keep serving", async () => {
    // Two requests leave idle connections in both pools.
    expect((await fetch(`${cloud().url}/community`)).status).toBe(200);
    expect((await fetch(`${cloud().url}/rest/v1/volumes?select=id`, { headers: { apikey: cloud().anonKey } })).status).toBe(200);
    const pool = ownerPool();
    try {
      const { rows } = await pool.query(
        `select pg_terminate_backend(pid) as ended from pg_stat_activity
          where pid <> pg_backend_pid() and usename in ('postgres', 'authenticator') and backend_type = 'client backend'`,
      );
      expect(rows.length).toBeGreaterThan(0);
    } finally {
      await pool.end();
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect((await fetch(`${cloud().url}/community`)).status).toBe(200);
    expect((await fetch(`${cloud().url}/rest/v1/volumes?select=id`, { headers: { apikey: cloud().anonKey } })).status).toBe(200);
  });
});
