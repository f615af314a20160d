// Opening the program's database through the host's SQL facility. Every window
// opens it this way; the host shares one connection between them.

import Database from '../../desktop/sql';
import { DATABASE_URL, prepareDatabase } from '../schema';

/** Loads `zemro.db` and brings it to the current schema; fails when a table statement fails. */
export async function openDesktopDatabase(): Promise<Database> {
  const db = await Database.load(DATABASE_URL);
  await prepareDatabase(db);
  return db;
}
