// The desktop bridge: one record through which shared code reaches desktop-only
// features. The desktop layer registers it; on the web it is absent and shared
// code falls back or hides the feature.
import type { ComponentType, ReactNode } from 'react';
import type { RouteObject } from 'react-router';

import type { InboxBridge } from '../store/inbox/types';
import type { TourStep } from './tour/steps';

export type WindowTarget = { pageId: string } | { chapter: string } | { file: string };

/** The settings page's row, handed to the rows the bridge supplies. */
export interface SettingsRowProps {
  label: ReactNode;
  desc?: ReactNode;
  children?: ReactNode;
}

export interface SettingsRowHost {
  Row: ComponentType<SettingsRowProps>;
  buttonClass?: string;
}

export interface DesktopBridge {
  Layout?: ComponentType;
  routes?: RouteObject;
  VaultSettings?: ComponentType<SettingsRowHost>;
  AgentSettings?: ComponentType<SettingsRowHost>;
  DisplaySettings?: ComponentType<SettingsRowHost>;
  useAsk?: () => unknown;
  inbox?: InboxBridge;
  reviewSetting?: { get(): string | null; set(value: string): void };
  openLink?: (url: string) => boolean;
  openRelativeLink?: (reference: string) => void;
  revealWiki?: (treeId: string, pageId?: string) => Promise<void>;
  openInNewWindow?: (target: WindowTarget) => void;
  secondaryWindow?: boolean;
  sourceTrace?: Record<'reach' | 'openChat' | 'openFile', (...args: never[]) => unknown>;
  tourSteps?: TourStep[];
  signInWithBrowser?: (...args: never[]) => Promise<unknown>;
}

let bridge: DesktopBridge | null = null;

export function registerDesktopBridge(record: DesktopBridge): void {
  bridge = record;
}

export function getDesktopBridge(): DesktopBridge | null {
  return bridge;
}
