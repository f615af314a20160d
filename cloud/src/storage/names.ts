/**
 * Object names as the service accepts them: the folders and file name a client gives, never a way
 * out of a bucket or into another account's folder by spelling.
 */

/** Why a name is refused, or null when it is fine. */
export function objectNameFault(name: string): string | null {
  if (name.length === 0) return "the name is empty";
  if (Buffer.byteLength(name) > 1024) return "the name is longer than 1024 bytes";
  if (name.startsWith("/")) return "the name starts with /";
  if (/[\u0000-\u001f\u007f\\]/.test(name)) return "the name holds a control character or a backslash";
  const segments = name.split("/");
  if (segments.some((s) => s === "" || s === "." || s === "..")) return "the name has an empty, . or .. segment";
  return null;
}

export const BUCKET_ID = /^[a-z0-9][a-z0-9_-]{0,62}$/;
