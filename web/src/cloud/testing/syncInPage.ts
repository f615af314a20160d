// For end-to-end tests: the sync engine with a store over the program's
// desktop repository and a supabase-js client, built into a script the test
// injects into the program's page.
export { createClient } from '@supabase/supabase-js';
export { createAppStore } from '../../store/appStore';
export { DesktopRepository } from '../../store/desktop/repository';
export { firstShardPush, pushWithRetries } from '../engine';
export { shardSyncContext, storeSyncContext } from '../shardContext';
