// Generated Markdown in notes' read views: see lib/generatedMarkdown.mjs.
import { offlineNamespace } from './lib/agents.mjs';
import { generatedMarkdownSuite } from './lib/generatedMarkdown.mjs';

offlineNamespace();
generatedMarkdownSuite('note');
