// The route table. Pages other than the home screen load on first use and show
// nothing while loading.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { Navigate, type RouteObject } from 'react-router';

import type { DesktopBridge } from './bridge';
import { HomePage } from './HomePage';
import { DefaultLayout } from './layout/DefaultLayout';

const ConsentPage = lazy(() => import('../cloud/ConsentPage'));
const TocPage = lazy(() => import('../wiki/toc/TocPage'));
const InternalizePage = lazy(() => import('../review/views/InternalizePage'));
const IngestPage = lazy(() => import('../ingest/page/IngestPage'));
const SettingsPage = lazy(() => import('../settings/views/SettingsPage'));
const LicensesPage = lazy(() => import('../cloud/LicensesPage'));
const AccountPage = lazy(() => import('../cloud/AccountPage'));
const SourcesPage = lazy(() => import('../sources/view/SourcesPage'));
const NodePage = lazy(() => import('../wiki/page/NodePage'));

function load(Page: LazyExoticComponent<ComponentType>) {
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}

export function appRoutes(bridge: DesktopBridge | null): RouteObject[] {
  const Layout = bridge?.Layout ?? DefaultLayout;
  return [
    { path: 'oauth/consent', element: load(ConsentPage) },
    {
      element: <Layout />,
      children: [
        { index: true, element: <HomePage /> },
        { path: 'toc', element: load(TocPage) },
        { path: 'internalize', element: load(InternalizePage) },
        { path: 'ingest', element: load(IngestPage) },
        { path: 'settings', element: load(SettingsPage) },
        { path: 'licenses', element: load(LicensesPage) },
        { path: 'account', element: load(AccountPage) },
        { path: 'node/:id', element: load(NodePage) },
        bridge?.routes ?? { path: 'sources', element: load(SourcesPage) },
        { path: '*', element: <Navigate to="/" replace /> },
      ],
    },
  ];
}
