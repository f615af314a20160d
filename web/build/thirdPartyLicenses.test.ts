import { describe, expect, it } from 'vitest';

import { copyrightLines, licensesFile, type BundledPackage } from './thirdPartyLicenses';

const MIT = (holder: string) =>
  `MIT License\n\nCopyright (c) ${holder}\n\nPermission is hereby granted, free of charge, to any person obtaining a copy.`;
const APACHE = [
  'Apache License',
  'Version 2.0',
  '      copyright notice that is included in or attached to the work',
  '      copyright license to reproduce, prepare Derivative Works of,',
  '      (c) You must retain, in the Source form of any Derivative Works',
  '   APPENDIX',
  '   Copyright [yyyy] [name of copyright owner]',
  'Licensed under the Apache License.',
].join('\n');

const pkg = (name: string, over: Partial<BundledPackage> = {}): BundledPackage => ({
  name,
  license: 'MIT',
  licenseText: MIT(name),
  author: null,
  ...over,
});

describe('copyright lines', () => {
  it.each([
    ['the holder line of a licence text', pkg('a', { licenseText: MIT('2019 Ann') }), ['Copyright (c) 2019 Ann']],
    ['every distinct line, in order', pkg('a', { licenseText: 'Copyright 2020 B\n© 2021 C\ncopyright 2020 B\nCopyright 2020 B' }), ['Copyright 2020 B', '© 2021 C', 'copyright 2020 B']],
    ['not licence prose nor the template line of an appendix', pkg('a', { licenseText: APACHE, author: { name: 'Dee' } }), ['Copyright (c) Dee']],
    ['a year after (c) or ©, and a holder without year', pkg('a', { licenseText: '(c) 2014 Ann\n© 2015 Bo\nCopyright Joyent, Inc. and other Node contributors.' }), ['(c) 2014 Ann', '© 2015 Bo', 'Copyright Joyent, Inc. and other Node contributors.']],
    ['the author when the text has none', pkg('a', { licenseText: null, author: { name: ' Eve ' } }), ['Copyright (c) Eve']],
    ['nothing without text or author', pkg('a', { licenseText: 'no holder here' }), []],
  ])('%s', (_name, input, expected) => {
    expect(copyrightLines(input)).toEqual(expected);
  });
});

describe('the licences file', () => {
  it('splits the program\'s own dependencies from the rest, each by name', () => {
    const file = licensesFile([pkg('zustand'), pkg('scheduler'), pkg('react'), pkg('loose-envify')], ['react', 'zustand', 'not-bundled']);
    expect(file.direct.map((e) => e.name)).toEqual(['react', 'zustand']);
    expect(file.others.map((e) => e.name)).toEqual(['loose-envify', 'scheduler']);
    expect(file.direct[0]).toEqual({ name: 'react', license: 'MIT', copyright: ['Copyright (c) react'] });
  });

  it('lists a package bundled in two versions once, with the copyright lines of both', () => {
    const file = licensesFile([pkg('d', { licenseText: MIT('2020 One') }), pkg('d', { licenseText: MIT('2024 Two') })], []);
    expect(file.others).toEqual([{ name: 'd', license: 'MIT', copyright: ['Copyright (c) 2020 One', 'Copyright (c) 2024 Two'] }]);
  });

  it('keeps one text per licence, without the copyright lines, and names a missing licence', () => {
    const file = licensesFile(
      [pkg('b', { licenseText: MIT('B') }), pkg('a', { licenseText: MIT('A') }), pkg('c', { license: 'Apache-2.0', licenseText: APACHE }), pkg('u', { license: null, licenseText: null })],
      [],
    );
    expect(file.texts.map((t) => t.license)).toEqual(['Apache-2.0', 'MIT']);
    const mit = file.texts.find((t) => t.license === 'MIT')!.text;
    expect(mit).toBe('MIT License\n\nPermission is hereby granted, free of charge, to any person obtaining a copy.');
    const apache = file.texts.find((t) => t.license === 'Apache-2.0')!.text;
    expect(apache).toContain('Copyright [yyyy]');
    expect(apache).toContain('(c) You must retain');
    expect(file.others.find((e) => e.name === 'u')).toEqual({ name: 'u', license: 'UNKNOWN', copyright: [] });
  });

  it('leaves out modules without a package name', () => {
    expect(licensesFile([pkg('a', { name: null })], [])).toEqual({ direct: [], others: [], texts: [] });
  });
});
