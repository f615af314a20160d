// Screens of later work, in one place. Each is replaced by its real screen (lazily
// loaded through the route table) when it is built, and then removed from here.

/** The paths whose screens are still placeholders; a path leaves when its screen lands. */
export const notBuiltPaths: ReadonlySet<string> = new Set<string>();
