// Where the cloud service is, as the host gives the program's own pages (or a
// web build's configuration); none when nothing names one. Kept apart from the
// client so that screens can ask without loading the cloud library.

export interface CloudConfig {
  url: string;
  anonKey: string;
}

declare global {
  interface Window {
    __ZEMRO_CLOUD__?: CloudConfig;
  }
}

export function cloudConfig(): CloudConfig | null {
  const injected = typeof window !== 'undefined' ? window.__ZEMRO_CLOUD__ : undefined;
  if (injected?.url && injected.anonKey) return { url: injected.url.replace(/\/+$/, ''), anonKey: injected.anonKey };
  const url = (import.meta.env?.VITE_ZEMRO_CLOUD_URL as string | undefined)?.trim();
  const anonKey = (import.meta.env?.VITE_ZEMRO_CLOUD_ANON_KEY as string | undefined)?.trim();
  return url && anonKey ? { url: url.replace(/\/+$/, ''), anonKey } : null;
}
