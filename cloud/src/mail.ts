/**
 * Outgoing mail: through nodemailer to the configured SMTP server, else written as one .eml file
 * per message into the outbox folder (the default on this machine and in tests).
 */
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import nodemailer, { type Transporter } from "nodemailer";
import type pg from "pg";

export type Mail = { to: string; subject: string; text: string; html: string };

/** How many of the latest sends `asLongAsASend` takes the middle of: one slow send does not move it far. */
const SENDS_KEPT = 9;

export class Mailer {
  private readonly transport: Transporter;
  /** How long the latest successful sends took, in ms, newest last. */
  private sendMs: number[] = [];
  /** The durations a service that ran before on the database kept, read once, when nothing was sent yet. */
  private kept: Promise<void> | null = null;

  /** `db` keeps the latest sends' durations across restarts (`zemro_private.mail_sends`). */
  constructor(
    private readonly options: { smtpUrl?: string; outbox: string; from: string },
    private readonly db?: pg.Pool,
  ) {
    this.transport = options.smtpUrl ? nodemailer.createTransport(options.smtpUrl) : nodemailer.createTransport({ streamTransport: true, buffer: true, newline: "unix" });
    if (!options.smtpUrl) mkdirSync(options.outbox, { recursive: true, mode: 0o700 });
  }

  async send(mail: Mail): Promise<void> {
    const started = performance.now();
    const info = await this.transport.sendMail({ from: this.options.from, ...mail });
    if (!this.options.smtpUrl) {
      const name = `${new Date().toISOString().replace(/[:.]/g, "-")}-${randomBytes(4).toString("hex")}.eml`;
      writeFileSync(join(this.options.outbox, name), (info as unknown as { message: Buffer }).message, { mode: 0o600, flag: "wx" });
    }
    const ms = performance.now() - started;
    this.sendMs.push(ms);
    if (this.sendMs.length > SENDS_KEPT) this.sendMs.shift();
    this.db
      ?.query(
        `with added as (insert into zemro_private.mail_sends (ms) values ($1) returning id)
         delete from zemro_private.mail_sends where id <= (select id from added) - $2`,
        [ms, SENDS_KEPT],
      )
      .catch((err: Error) => console.warn(`[mail] send time not kept: ${err.message}`));
  }

  /**
   * Waits about as long as a send takes (the middle of the latest), for an answer that sends
   * nothing to take as long as one that does. A restarted service starts from the durations the
   * one before it kept, or its first such answers would come at once, until a mail went.
   */
  async asLongAsASend(): Promise<void> {
    if (this.sendMs.length === 0 && this.db) await (this.kept ??= this.keptSends(this.db));
    if (this.sendMs.length === 0) return;
    const middle = [...this.sendMs].sort((a, b) => a - b)[this.sendMs.length >> 1]!;
    await new Promise((resolve) => setTimeout(resolve, middle));
  }

  private async keptSends(db: pg.Pool): Promise<void> {
    try {
      const { rows } = await db.query("select ms from zemro_private.mail_sends order by id desc limit $1", [SENDS_KEPT]);
      this.sendMs = [...rows.map((r) => Number(r.ms)).reverse(), ...this.sendMs].slice(-SENDS_KEPT);
    } catch (err) {
      console.warn(`[mail] kept send times not read: ${(err as Error).message}`);
    }
  }
}

const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

/** A mail with one link, as text and as HTML, closing with what to do when it was not asked for. */
export function linkMail(to: string, subject: string, lead: string, label: string, link: string, unasked = "If you did not ask for this, ignore this mail."): Mail {
  return {
    to,
    subject,
    text: `${lead}\n\n${link}\n\n${unasked}\n`,
    html: `<p>${escapeHtml(lead)}</p><p><a href="${escapeHtml(link)}">${escapeHtml(label)}</a></p><p>${escapeHtml(unasked)}</p>`,
  };
}
