/**
 * Outgoing mail: through nodemailer to the configured SMTP server, else written as one .eml file
 * per message into the outbox folder (the default on this machine and in tests).
 */
import { randomBytes } from "node:crypto";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import nodemailer, { type Transporter } from "nodemailer";

export type Mail = { to: string; subject: string; text: string; html: string };

export class Mailer {
  private readonly transport: Transporter;

  constructor(private readonly options: { smtpUrl?: string; outbox: string; from: string }) {
    this.transport = options.smtpUrl ? nodemailer.createTransport(options.smtpUrl) : nodemailer.createTransport({ streamTransport: true, buffer: true, newline: "unix" });
    if (!options.smtpUrl) mkdirSync(options.outbox, { recursive: true, mode: 0o700 });
  }

  async send(mail: Mail): Promise<void> {
    const info = await this.transport.sendMail({ from: this.options.from, ...mail });
    if (this.options.smtpUrl) return;
    const name = `${new Date().toISOString().replace(/[:.]/g, "-")}-${randomBytes(4).toString("hex")}.eml`;
    writeFileSync(join(this.options.outbox, name), (info as unknown as { message: Buffer }).message, { mode: 0o600, flag: "wx" });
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
