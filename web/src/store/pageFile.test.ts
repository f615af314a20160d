import { describe, expect, it } from 'vitest';
import { parse as parseYaml } from 'yaml';
import type { WikiNode } from '../model/types';
import {
  bodyHash,
  conflictCopyName,
  conflictStamp,
  fnv1aHex,
  frontMatterParser,
  frontMatterWriter,
  livePath,
  liveSignature,
  mdPath,
  restoreTempName,
  volumeFolder,
  yamlList,
  yamlScalar,
} from './pageFile';
import { testNode } from '../model/testing/node';

const page = (overrides: Partial<WikiNode> = {}): WikiNode =>
  testNode({
    id: 'n_0001_ab12',
    title: 'Load balancers',
    categoryPath: 'Cloud/Networking',
    summary: 'How traffic is spread.',
    createdAt: '2024-03-01T10:00:00.000Z',
    updatedAt: '2024-03-02T11:30:00.000Z',
    bodyMd: '# Load balancers\n\nThey spread traffic.',
    ...overrides,
  });

function headerOf(text: string): string {
  return text.slice(4, text.indexOf('\n---\n') + 1);
}

describe('fingerprints', () => {
  it.each([
    ['', '811c9dc5'],
    ['abc', '1a47e90b'],
    ['a', 'e40c292c'],
  ])('fnv1aHex(%j) = %s', (text, hex) => {
    expect(fnv1aHex(text)).toBe(hex);
  });

  it('hashes whole UTF-16 code units, not bytes', () => {
    // "é" is one code unit (0xE9); a byte-wise hash of its UTF-8 form would differ.
    let hash = 2166136261;
    hash = Math.imul(hash ^ 0xe9, 16777619) >>> 0;
    expect(fnv1aHex('é')).toBe(hash.toString(16).padStart(8, '0'));
    // A surrogate pair counts as two units in the length.
    expect(bodyHash('😀').startsWith('2:')).toBe(true);
  });

  it('bodyHash is the length and the hash', () => {
    expect(bodyHash('abc')).toBe('3:1a47e90b');
    expect(bodyHash('')).toBe('0:811c9dc5');
  });
});

describe('page file location', () => {
  it('builds md_path from the volume and the page id', () => {
    expect(mdPath({ id: 'n_0002_zz99', treeId: 't_0003' })).toBe('t_0003/n_0002_zz99.md');
    expect(mdPath({ id: 'n_0002_zz99', treeId: '' })).toBe('t_0001/n_0002_zz99.md');
  });

  it.each([
    ['/home/u/Zemro/Wiki', '/home/u/Zemro/Wiki/t_0001/n_1.md'],
    ['/home/u/Zemro/Wiki//', '/home/u/Zemro/Wiki/t_0001/n_1.md'],
    ['C:\\Users\\u\\Zemro\\Wiki\\', 'C:\\Users\\u\\Zemro\\Wiki\\t_0001\\n_1.md'],
  ])('joins %j with its own separator', (root, expected) => {
    expect(livePath(root, 't_0001/n_1.md')).toBe(expected);
  });

  it('names the volume folder the same way', () => {
    expect(volumeFolder('/w/', 't_0002')).toBe('/w/t_0002');
    expect(volumeFolder('D:\\w', 't_0002')).toBe('D:\\w\\t_0002');
  });
});

describe('header scalars', () => {
  // [value, written]
  it.each([
    ['plain words and spaces', 'plain words and spaces'],
    ['', '""'],
    ['Ratio: 2', '"Ratio: 2"'],
    ["Don't panic", `"Don't panic"`],
    ['C# basics', '"C# basics"'],
    ['[draft]', '"[draft]"'],
    ['{x}', '"{x}"'],
    ['a, b', '"a, b"'],
    [' padded', '" padded"'],
    ['padded\t', '"padded\t"'],
    ['line one\nline two', '"line one line two"'],
    ['one\r\n\r\ntwo', '"one two"'],
    ['say "hi" \\ bye', '"say \\"hi\\" \\\\ bye"'],
    ['bare\rcarriage', 'bare\rcarriage'],
    // Scalars a YAML reader would take for something else.
    ['- list item', '"- list item"'],
    ['-5 degrees', '"-5 degrees"'],
    ['> folded', '"> folded"'],
    ['| literal', '"| literal"'],
    ['&anchor', '"&anchor"'],
    ['*alias', '"*alias"'],
    ['!tag', '"!tag"'],
    ['%directive', '"%directive"'],
    ['@handle', '"@handle"'],
    ['`code`', '"`code`"'],
    ['? key', '"? key"'],
    ['true', '"true"'],
    ['False', '"False"'],
    ['yes', '"yes"'],
    ['off', '"off"'],
    ['null', '"null"'],
    ['~', '"~"'],
    ['42', '"42"'],
    ['3.14', '"3.14"'],
    ['1e3', '"1e3"'],
    ['.5', '".5"'],
    ['+7', '"+7"'],
    ['0x1F', '"0x1F"'],
    ['0o17', '"0o17"'],
    ['.inf', '".inf"'],
    ['.NaN', '".NaN"'],
    ['2024-01-05', '"2024-01-05"'],
    // Ordinary text that merely contains such characters stays bare.
    ['Kubernetes 1.29 upgrade', 'Kubernetes 1.29 upgrade'],
    ['e-mail & chat', 'e-mail & chat'],
    ['Yesterday', 'Yesterday'],
    ['机器学习', '机器学习'],
  ])('%j is written as %j', (value, written) => {
    expect(yamlScalar(value)).toBe(written);
  });

  it('reads back as the same text with a standard YAML reader', () => {
    const values = [
      'Ratio: 2', "Don't", 'C# basics', '[draft]', '{x}', 'a, b', ' padded', 'say "hi" \\ bye',
      '- list item', '-5', '> folded', '| literal', '&anchor', '*alias', '!tag', '%directive',
      '@handle', '`code`', '? key', 'true', 'False', 'yes', 'off', 'null', '~', '42', '3.14', '1e3',
      '.5', '+7', '0x1F', '0o17', '.inf', '.NaN', '2024-01-05', 'Kubernetes 1.29 upgrade',
      'e-mail & chat', '', '机器学习',
    ];
    for (const value of values) {
      for (const version of ['1.1', '1.2'] as const) {
        expect(parseYaml(`v: ${yamlScalar(value)}\n`, { version }), `${value} (YAML ${version})`).toEqual({ v: value });
      }
    }
  });

  it('writes lists item by item', () => {
    expect(yamlList([])).toBe('[]');
    expect(yamlList(['a', 'b, c'])).toBe('[a, "b, c"]');
  });
});

describe('frontMatterWriter', () => {
  it('writes the header in its fixed order, then the body and one line feed', () => {
    const text = frontMatterWriter(
      page({
        title: 'Caching: a primer',
        summary: '',
        tags: ['a', 'b, c'],
        aliases: ['Cache'],
        sourceRef: 'chat 12',
        locked: true,
        flag: 'conflict',
        provenance: 'user_edited',
        bodyMd: 'x',
      }),
    );
    expect(text).toBe(
      [
        '---',
        'id: n_0001_ab12',
        'title: "Caching: a primer"',
        'category_path: Cloud/Networking',
        'summary: ""',
        'tags: [a, "b, c"]',
        'aliases: [Cache]',
        'source_ref: chat 12',
        'provenance: user_edited',
        'locked: true',
        'flag: conflict',
        'created_at: 2024-03-01T10:00:00.000Z',
        'updated_at: 2024-03-02T11:30:00.000Z',
        '---',
        'x',
        '',
      ].join('\n'),
    );
    expect(text).not.toContain('\r');
  });

  it('leaves out aliases and source_ref when the page has none', () => {
    for (const sourceRef of [undefined, null, '']) {
      const text = frontMatterWriter(page({ aliases: [], sourceRef }));
      expect(text).not.toMatch(/^aliases:/m);
      expect(text).not.toMatch(/^source_ref:/m);
    }
  });

  it('writes a header that a standard YAML reader parses into the same fields', () => {
    const node = page({
      title: 'Yes: "quoted" \\ path',
      categoryPath: 'true',
      summary: 'Two lines\nof summary',
      tags: ['42', 'ci/cd', '- dash', 'null'],
      aliases: ['Old, name'],
      sourceRef: '@chat',
      locked: false,
    });
    for (const version of ['1.1', '1.2'] as const) {
      const fields = parseYaml(headerOf(frontMatterWriter(node)), { version });
      expect(fields).toMatchObject({
        id: node.id,
        title: node.title,
        category_path: 'true',
        summary: 'Two lines of summary',
        tags: node.tags,
        aliases: node.aliases,
        source_ref: '@chat',
        provenance: 'llm_unverified',
        locked: false,
        flag: 'none',
      });
    }
    expect(parseYaml(headerOf(frontMatterWriter(node)))).toMatchObject({
      created_at: node.createdAt,
      updated_at: node.updatedAt,
    });
  });
});

describe('frontMatterParser', () => {
  it.each([
    ['x'],
    [''],
    ['ends with a line feed\n'],
    ['ends with two\n\n'],
    ['---\nlooks like a header\n---\n'],
    ['body with\r\nits own CRLF\r\n'],
    ['# Title\n\n```yaml\n---\na: 1\n---\n```'],
    ['\ufeffstarts with a mark'],
  ])('gives back exactly the written body %j', (body) => {
    expect(frontMatterParser(frontMatterWriter(page({ bodyMd: body })))).toBe(body);
  });

  it('ends the file in the body and one line feed', () => {
    const text = frontMatterWriter(page({ bodyMd: 'x' }));
    expect(text.endsWith('\n---\nx\n')).toBe(true);
  });

  it('takes a file without a header whole', () => {
    expect(frontMatterParser('# Just notes\n\ntext')).toBe('# Just notes\n\ntext');
    expect(frontMatterParser('---\nno closing marker')).toBe('---\nno closing marker');
  });

  it('ends the header at the first closing marker', () => {
    expect(frontMatterParser('---\nid: a\n---\nbody\n---\nmore\n')).toBe('body\n---\nmore');
    expect(frontMatterParser('---\nid: a\n---')).toBe('');
  });

  it('recognises the header of a file saved with CRLF line ends or a byte-order mark', () => {
    const written = frontMatterWriter(page({ bodyMd: 'First line\nSecond line' }));
    const crlf = written.replace(/\n/g, '\r\n');
    expect(frontMatterParser(crlf)).toBe('First line\nSecond line');
    expect(frontMatterParser(`\ufeff${written}`)).toBe('First line\nSecond line');
    expect(frontMatterParser(`\ufeff${crlf}`)).toBe('First line\nSecond line');
    // Without a header the text stays as it was, apart from the mark.
    expect(frontMatterParser('\ufeffno header\r\nhere')).toBe('no header\r\nhere');
  });
});

describe('liveSignature', () => {
  it('is size and whole milliseconds, or "" when the status cannot be read', async () => {
    expect(await liveSignature('/a', async () => ({ size: 120, mtime: 1700000000123.9 }))).toBe('120:1700000000123');
    expect(await liveSignature('/a', async () => ({ size: 0, mtime: null }))).toBe('0:');
    expect(
      await liveSignature('/a', async () => {
        throw new Error('not found');
      }),
    ).toBe('');
  });
});

describe('restoreTempName', () => {
  it('uses a safe id as it is', () => {
    expect(restoreTempName('n_0001_ab12', 'r1')).toBe('.n_0001_ab12.md.r1.restore-tmp');
    expect(restoreTempName('A-z_9'.repeat(24), 'r')).toBe(`.${'A-z_9'.repeat(24)}.md.r.restore-tmp`);
  });

  it('replaces, cuts and fingerprints an unusual id', () => {
    expect(restoreTempName('a/b c', 'r')).toBe(`.a_b_c~${fnv1aHex('a/b c')}.md.r.restore-tmp`);
    expect(restoreTempName('', 'r')).toBe('.~811c9dc5.md.r.restore-tmp');
    const long = 'x'.repeat(121);
    expect(restoreTempName(long, 'r')).toBe(`.${'x'.repeat(60)}~${fnv1aHex(long)}.md.r.restore-tmp`);
    const a = `${'y'.repeat(60)}/one`;
    const b = `${'y'.repeat(60)}/two`;
    expect(restoreTempName(a, 'r')).not.toBe(restoreTempName(b, 'r'));
    expect(restoreTempName(a, 'r')).toMatch(/^\.y{60}~[0-9a-f]{8}\.md\.r\.restore-tmp$/);
  });
});

describe('conflictCopyName', () => {
  const time = new Date(2024, 0, 5, 7, 8, 9);

  it('stamps the local date and time in fifteen characters', () => {
    expect(conflictStamp(time)).toBe('20240105-070809');
  });

  it('takes the first free name, counting from 2', async () => {
    const taken = new Set<string>();
    const exists = async (path: string) => taken.has(path);
    expect(await conflictCopyName('/w/t_0001/n_1.md', time, exists)).toBe('/w/t_0001/n_1.conflict-20240105-070809.md');
    taken.add('/w/t_0001/n_1.conflict-20240105-070809.md');
    expect(await conflictCopyName('/w/t_0001/n_1.md', time, exists)).toBe('/w/t_0001/n_1.conflict-20240105-070809-2.md');
    taken.add('/w/t_0001/n_1.conflict-20240105-070809-2.md');
    // The ".md" ending goes in any letter case.
    expect(await conflictCopyName('/w/t_0001/n_1.MD', time, exists)).toBe('/w/t_0001/n_1.conflict-20240105-070809-3.md');
  });
});
