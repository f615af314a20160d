// Reading a tool's arguments. The arguments come as the agent sent them, never
// checked against the advertised schema, so every reader takes one member by
// type and treats a value of any other type as absent. Nothing here throws.
import { isPlainObject } from '../../model/values';

/** The call's arguments as a record; anything else reads as no arguments. */
export type ToolArgs = Record<string, unknown>;

export function argsOf(value: unknown): ToolArgs {
  return isPlainObject(value) ? value : {};
}

/** The member when it is a string; otherwise undefined. */
export function stringArg(args: ToolArgs, key: string): string | undefined {
  const value = args[key];
  return typeof value === 'string' ? value : undefined;
}

/** The member trimmed when it is a string that is not blank; otherwise undefined. */
export function textArg(args: ToolArgs, key: string): string | undefined {
  const value = stringArg(args, key)?.trim();
  return value ? value : undefined;
}

/** A yes flag: true, 1, or a string "true", "yes" or "1" in any case. */
export function flagArg(args: ToolArgs, key: string): boolean {
  const value = args[key];
  if (value === true || value === 1) return true;
  return typeof value === 'string' && ['true', 'yes', '1'].includes(value.trim().toLowerCase());
}

/** The member when it is an array; undefined otherwise. */
export function listArg(args: ToolArgs, key: string): unknown[] | undefined {
  const value = args[key];
  return Array.isArray(value) ? value : undefined;
}

/** The strings of an array member; an empty list for anything else. */
export function stringListArg(args: ToolArgs, key: string): string[] {
  return (listArg(args, key) ?? []).filter((item): item is string => typeof item === 'string');
}

/** The number when it is a finite number; undefined otherwise. */
export function numberArg(args: ToolArgs, key: string): number | undefined {
  const value = args[key];
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}
