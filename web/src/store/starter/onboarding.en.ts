// The onboarding chapter in English: what the program is and how to use it.

import type { OnboardingSet } from './types';

export const ONBOARDING_EN: OnboardingSet = {
  lang: 'en',
  chapter: 'Getting Started with Zemro',
  pages: [
    {
      id: 'n_ob_01_welcome',
      title: 'Welcome to Zemro',
      summary: 'Zemro turns what you learn in conversations with AI chatbots into a wiki on your own computer, and helps you remember it.',
      links: ['Getting what you learn into Zemro', 'Your wiki, organized and easy to navigate', 'Recall colours and review'],
      bodyMd: `Zemro is a desktop wiki for what you learn. You ask a chatbot something, the answer is good, and a week later it is gone. Zemro keeps it: the useful parts of your conversations become pages of a wiki, and the wiki helps you remember them.

You are reading the first chapter of your wiki right now. It reached you the way all new knowledge does: as a message in the inbox that you reviewed and accepted.

## How it works

1. **Capture.** In **Ingest**, copy the filing prompt into any chatbot together with your conversation, and paste its reply back. An AI agent running on your computer can also save to the wiki directly.
2. **Review.** Every proposal waits in the inbox. You see each new or changed page before it lands, and you decide what to keep.
3. **Read and edit.** Pages live in chapters under **Wiki**. Every page is yours to rewrite, annotate and reorganize.
4. **Remember.** Each page has quizzes. Short daily rounds in **Internalize** bring back what is fading, and the colours on **Home** show how well you know each page.

## Your data stays with you

Everything lives on your computer. By default your vault is a folder named Zemro in your Documents folder: its Wiki folder holds one Markdown file per page, and its Sources folder holds your workspaces of notes and files. Other information, such as quizzes and review history, is kept in a local database. An account is optional; it adds sync between devices and backups.

## Where to go next

Read [[Getting what you learn into Zemro]] to file your first conversation, then [[Recall colours and review]] to see how remembering works.`,
      quizzes: [
        {
          id: 'q_welcome_1',
          kind: 'mcq',
          prompt: 'How does new knowledge enter your Zemro wiki?',
          options: [
            'As proposals in the inbox that you review and accept',
            'Zemro copies every chatbot conversation automatically',
            'Only by typing each page by hand',
            'By downloading pages from a public server',
          ],
          answer: 'As proposals in the inbox that you review and accept',
          explanation: 'Chatbot replies and agent saves become proposals in the inbox; nothing lands in the wiki until you accept it.',
        },
        {
          id: 'q_welcome_4',
          kind: 'truefalse',
          prompt: 'You need an account to use Zemro.',
          answer: 'false',
          explanation: 'Zemro keeps your wiki on your own computer. An account is optional and adds sync and backups.',
        },
        {
          id: 'q_welcome_3',
          kind: 'mcq',
          prompt: 'Where does Zemro keep the text of your pages?',
          options: [
            'In one Markdown file per page in the Wiki folder of your vault',
            'Only on a cloud server',
            'Inside the chatbot you talked to',
            'In a single PDF file',
          ],
          answer: 'In one Markdown file per page in the Wiki folder of your vault',
          explanation: 'The vault, by default a Zemro folder in Documents, holds a Wiki folder with one Markdown file per page.',
        },
      ],
    },
    {
      id: 'n_ob_03_capture',
      title: 'Getting what you learn into Zemro',
      summary: 'File a conversation with the filing prompt, or let an AI agent save to the wiki; either way the result arrives in the inbox for review.',
      links: ['Welcome to Zemro', 'Your wiki, organized and easy to navigate', 'Making pages and chapters your own'],
      bodyMd: `There are two ways to bring what you learned into Zemro. Both end in the same place: the inbox, where you decide what becomes part of your wiki.

## With any chatbot: the filing prompt

1. Open **Ingest** and copy the filing prompt. It tells the chatbot how to write wiki pages and includes an outline of the chapters and pages you already have, so it can update a page instead of writing a second one.
2. Paste the prompt into the chatbot you were talking to (or paste your conversation after it) and send it.
3. Copy the chatbot's whole reply and paste it back into Zemro.

Zemro reads the reply, even when the chatbot wrapped it in extra text or cut it off, and decides for each proposed page whether it is new, an update of a page you have, or a duplicate.

## With an AI agent

In **Sources** you can open a workspace, a folder of your own notes, PDFs and other files, and work with an AI coding agent that runs on your computer. When something is worth keeping, the agent saves it to the wiki. Its saves arrive as proposals too.

## Reviewing a proposal

Every proposal is a message in the inbox. Open it to see each page it would add or change, down to single fields and changed passages. Accept what you want, leave out what you don't, or discard the whole message. Every handled message is recorded, so you can undo it later.

## Tips

- One conversation can give several pages and update others.
- Pages you edited yourself are never overwritten by a proposal without your say.`,
      quizzes: [
        {
          id: 'q_capture_1',
          kind: 'mcq',
          prompt: 'Why does the filing prompt include an outline of your existing wiki?',
          options: [
            'So the chatbot can update existing pages instead of duplicating them',
            'So the chatbot can delete pages it finds unnecessary',
            'To upload your whole wiki to the chatbot provider for backup',
            'It does not; the prompt is always the same',
          ],
          answer: 'So the chatbot can update existing pages instead of duplicating them',
          explanation: 'With the outline, the chatbot knows which chapters and pages exist and can place new knowledge where it belongs.',
        },
        {
          id: 'q_capture_4',
          kind: 'cloze',
          prompt: "After the chatbot answers, you paste its ____ back into Zemro, which turns it into proposals in the inbox.",
          options: ['reply', 'password', 'screenshot', 'browser history'],
          answer: 'reply',
          explanation: 'Zemro reads the pages out of the chatbot\'s reply, even if it was wrapped in extra text or cut off.',
        },
        {
          id: 'q_capture_3',
          kind: 'truefalse',
          prompt: 'Pages saved by an AI agent skip the inbox and go straight into the wiki.',
          answer: 'false',
          explanation: 'Agent saves arrive as proposals in the inbox, just like filed conversations, and wait for your review.',
        },
      ],
    },
    {
      id: 'n_ob_04_wiki',
      title: 'Your wiki, organized and easy to navigate',
      summary: 'Pages sit in chapters inside a volume; related pages link to each other, and the contents page and the knowledge globe help you find your way.',
      links: ['Getting what you learn into Zemro', 'Making pages and chapters your own', 'Recall colours and review'],
      bodyMd: `Your knowledge is organized in three levels: **volumes**, **chapters** and **pages**.

## Volumes, chapters and pages

- A **page** covers one idea, with a short summary at the top and its text below.
- A **chapter** groups pages on one topic. Chapters can be nested with a slash, as in "Cloud/Networking".
- A **volume** holds a whole wiki. One volume is active at a time; others can be shelved on the bookshelf and brought back later.

## Finding your way

- **Wiki** shows the contents of the active volume: every chapter with its pages, in the order you choose.
- **Home** shows the knowledge globe: each glowing point is a page, and lines join related pages. Click a name to open the page.
- Each page lists its **related pages**, and links in the text take you straight to them.
- Each page also shows where it came from: the conversations and sources it was made from.

## Keeping order

When a proposal adds a page, it says which chapter the page belongs to, and the filing prompt encourages the chatbot to reuse your chapters. You can always move a page, rename a chapter or change the order yourself.

Deleted pages go to the trash first. You can restore them from there for 30 days.`,
      quizzes: [
        {
          id: 'q_wiki_1',
          kind: 'mcq',
          prompt: 'How is knowledge organized in a Zemro wiki?',
          options: [
            'Volumes hold chapters, and chapters hold pages',
            'All pages sit in one flat list',
            'Pages are sorted only by the date they were added',
            'Every conversation becomes one volume',
          ],
          answer: 'Volumes hold chapters, and chapters hold pages',
          explanation: 'A volume is a whole wiki, chapters group pages by topic and can be nested, and a page covers one idea.',
        },
        {
          id: 'q_wiki_2',
          kind: 'truefalse',
          prompt: 'A deleted page can be restored from the trash for 30 days.',
          answer: 'true',
          explanation: 'Deleted pages first go to the trash and are removed for good after 30 days.',
        },
        {
          id: 'q_wiki_3',
          kind: 'mcq',
          prompt: 'What does the knowledge globe on Home show?',
          options: [
            'Your pages as glowing points, with lines between related pages',
            'A map of the servers that store your wiki',
            'The countries your sources came from',
            'Other users who study the same topics',
          ],
          answer: 'Your pages as glowing points, with lines between related pages',
          explanation: 'Each point is a page; its glow reflects how well you know it, and clicking a name opens the page.',
        },
      ],
    },
    {
      id: 'n_ob_05_page',
      title: 'Making pages and chapters your own',
      summary: 'Edit pages in place, highlight and annotate them, lock the ones you want kept as they are, and reorganize chapters as your understanding grows.',
      links: ['Your wiki, organized and easy to navigate', 'Getting what you learn into Zemro', 'Recall colours and review'],
      bodyMd: `A page written by a chatbot is a first draft. It becomes yours when you correct it, shorten it and connect it to what you already know.

## Editing

- Double-click a passage to edit it in place, or switch the page to the editor to change the whole text.
- Pages are written in Markdown. Besides headings, lists, tables and code, you can use callouts, highlighted text, formulas, diagrams and links to other pages written as [[double brackets]].
- Zemro keeps earlier versions of a page, so a change can be undone.

## Reading notes

Select text to highlight it or attach a note. Your highlights and notes stay on the page and come back when you open it again.

## Protecting your work

Once you edit a page yourself, proposals from chatbots and agents no longer overwrite it without your say. You can also **lock** a page: then no proposal changes it at all.

## Chapters

On the **Wiki** page you can rename chapters, move pages between them and change their order. A page's quizzes move with it.

## Quizzes

Each page carries its own quizzes: multiple choice, fill in the blank, and true or false. You can edit or delete a question that doesn't fit, and ask for new ones.`,
      quizzes: [
        {
          id: 'q_page_1',
          kind: 'mcq',
          prompt: 'What happens when you lock a page?',
          options: [
            'No proposal from a chatbot or agent can change it',
            'The page is hidden from the contents',
            'The page can no longer be read',
            'Its quizzes are deleted',
          ],
          answer: 'No proposal from a chatbot or agent can change it',
          explanation: 'A locked page keeps its text; proposals that would change it are refused.',
        },
        {
          id: 'q_page_2',
          kind: 'truefalse',
          prompt: 'Highlights and notes you add while reading stay on the page.',
          answer: 'true',
          explanation: 'Reading notes are saved with the page and come back when you open it again.',
        },
        {
          id: 'q_page_3',
          kind: 'mcq',
          prompt: 'In what format are Zemro pages written?',
          options: ['Markdown', 'Microsoft Word documents', 'Plain images', 'Spreadsheets'],
          answer: 'Markdown',
          explanation: 'Pages are Markdown files with extras such as callouts, formulas, diagrams and links between pages.',
        },
      ],
    },
    {
      id: 'n_ob_06_recall',
      title: 'Recall colours and review',
      summary: 'Every page has a memory state shown as a colour; short daily review rounds of quizzes keep what you learned from fading.',
      links: ['Welcome to Zemro', 'Making pages and chapters your own', 'Getting what you learn into Zemro'],
      bodyMd: `Reading something once is not the same as knowing it. Zemro follows how well you know each page and asks you the right questions at the right time.

## The colours

- **Grey:** new. You have neither read the page nor answered its quizzes.
- **Silver:** familiar. You have read the page, or answered its quizzes without reading it.
- **Gold:** internalized. You have read the page and answered its quizzes; the brighter the gold, the better you know it.

The colours appear on the knowledge globe on **Home**, in the contents and on each page.

## Forgetting and stability

Memory fades over time. Zemro models this with a forgetting curve: every page has a stability, the time it takes you to start forgetting it. Right answers raise the stability, so the next review can come later; a wrong answer brings the page back soon. A page becomes due for review when you got a question wrong, when it has faded, or when some of its quizzes were never answered.

## Review rounds

**Internalize** puts together a short round each day from the pages that need it most, with a daily goal to check in. Answer with a click or with the keyboard: number keys pick an option and Enter moves on. **Today** shows your progress, and over time Zemro adjusts its predictions to how you actually answer.

A few minutes a day is enough to keep a large wiki alive.`,
      quizzes: [
        {
          id: 'q_recall_1',
          kind: 'mcq',
          prompt: 'What does a gold page mean?',
          options: [
            'You have read the page and answered its quizzes',
            'The page was written by a chatbot',
            'The page has not been opened yet',
            'The page is locked',
          ],
          answer: 'You have read the page and answered its quizzes',
          explanation: 'Grey is new, silver is familiar, and gold means internalized: read and tested. Brighter gold means you know it better.',
        },
        {
          id: 'q_recall_2',
          kind: 'truefalse',
          prompt: 'A right answer raises a page\'s stability, so its next review can come later.',
          answer: 'true',
          explanation: 'Stability grows with successful reviews; a wrong answer brings the page back soon.',
        },
        {
          id: 'q_recall_3',
          kind: 'mcq',
          prompt: 'Which of these makes a page due for review?',
          options: [
            'A wrong answer to one of its quizzes',
            'Renaming its chapter',
            'Adding a highlight',
            'Opening it in a new window',
          ],
          answer: 'A wrong answer to one of its quizzes',
          explanation: 'A page is due when a question was answered wrong, when it has faded, or when some of its quizzes were never answered.',
        },
      ],
    },
  ],
};
