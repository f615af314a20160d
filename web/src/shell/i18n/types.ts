/** A locale table: groups of texts under lower-camel-case names. */
export interface LocaleTable {
  [name: string]: string | LocaleTable;
}
