// The JSON-RPC 2.0 side shared by the Codex and ACP adapters: numbered
// requests remembered until answered, the sorting of an incoming message, and
// the refusal of requests this program cannot answer.
import { line, obj, str, type Obj } from './contract';

export const UNSUPPORTED = { code: -32601, message: 'Not supported by Zemro' } as const;

export type Incoming =
  | { kind: 'answer'; method: string; result: Obj; error: string | null }
  | { kind: 'request'; method: string; id: string | number; key: string; params: Obj }
  | { kind: 'notification'; method: string; params: Obj }
  | { kind: 'other' };

/** The numbered requests of one run and the methods they were for. */
export class RequestBook {
  private next = 1;
  private readonly open = new Map<number, string>();

  /** A request line; `params` undefined leaves the key out. */
  request(method: string, params?: unknown): string {
    const id = this.next++;
    this.open.set(id, method);
    return line(params === undefined ? { jsonrpc: '2.0', id, method } : { jsonrpc: '2.0', id, method, params });
  }

  /** Sorts one parsed message; an answer forgets its request. */
  sort(message: unknown): Incoming {
    const m = obj(message);
    const method = m.method;
    const id = m.id;
    const hasId = typeof id === 'number' || typeof id === 'string';
    if (typeof method !== 'string') {
      if (typeof id !== 'number' || !this.open.has(id)) return { kind: 'other' };
      const asked = this.open.get(id)!;
      this.open.delete(id);
      return { kind: 'answer', method: asked, result: obj(m.result), error: errorText(m.error) };
    }
    if (hasId) return { kind: 'request', method, id, key: String(id), params: obj(m.params) };
    return { kind: 'notification', method, params: obj(m.params) };
  }
}

/** The error's `message`, else the whole error as JSON; null when there is none. */
export function errorText(error: unknown): string | null {
  if (error === undefined || error === null) return null;
  const message = str(obj(error).message);
  return message || JSON.stringify(error);
}

export const notification = (method: string, params?: unknown): string =>
  line(params === undefined ? { jsonrpc: '2.0', method } : { jsonrpc: '2.0', method, params });

export const resultLine = (id: string | number, result: unknown): string => line({ jsonrpc: '2.0', id, result });

export const unsupportedLine = (id: string | number): string => line({ jsonrpc: '2.0', id, error: UNSUPPORTED });
