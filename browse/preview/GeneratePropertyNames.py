#!/usr/bin/env python3
"""Turns PropertyNames.tsv into sorted constant arrays (PropertyNameTables.cpp).

Each line: lookup ("tag" or "named"), table, key (hex), name (may be empty).
Tables keep the order of their first appearance, which is the order a lookup asks them.
"""
import sys


def main(source, target):
    tables = {}  # table -> (lookup, {key: name})
    order = []
    with open(source, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('#'):
                continue
            fields = line.split('\t')
            if len(fields) != 4:
                sys.exit('%s:%d: expected 4 tab-separated fields' % (source, number))
            lookup, table, key_text, name = fields
            if lookup not in ('tag', 'named'):
                sys.exit('%s:%d: unknown lookup %r' % (source, number, lookup))
            if not name.isascii() or '"' in name or '\\' in name:
                sys.exit('%s:%d: unexpected character in name' % (source, number))
            key = int(key_text, 16)
            if key > 0xFFFFFFFF:
                sys.exit('%s:%d: key out of range' % (source, number))
            if table not in tables:
                tables[table] = (lookup, {})
                order.append(table)
            if tables[table][0] != lookup:
                sys.exit('%s:%d: table %s used by two lookups' % (source, number, table))
            entries = tables[table][1]
            if key in entries:
                sys.exit('%s:%d: key 0x%08X twice in %s' % (source, number, key, table))
            entries[key] = name

    out = ['// Generated from PropertyNames.tsv by GeneratePropertyNames.py; do not edit.',
           '#include "browse/preview/PropertyNames.h"', '#include <iterator>', '',
           'namespace PropertyNameTables {', 'namespace {', '']
    for table in order:
        entries = tables[table][1]
        out.append('constexpr Entry k%s[] = {' % table)
        for key in sorted(entries):
            out.append('    {0x%08Xu, u"%s"},' % (key, entries[key]))
        out.append('};')
        out.append('')
    out.append('}  // namespace')
    out.append('')
    for lookup, function in (('tag', 'TagTables'), ('named', 'NamedTables')):
        names = [t for t in order if tables[t][0] == lookup]
        out.append('static constexpr Table k%s[] = {' % function)
        for t in names:
            out.append('    {"%s", k%s, std::size(k%s)},' % (t, t, t))
        out.append('};')
        out.append('std::span<const Table> %s() { return k%s; }' % (function, function))
        out.append('')
    out.append('}  // namespace PropertyNameTables')
    with open(target, 'w', encoding='utf-8') as f:
        f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: GeneratePropertyNames.py PropertyNames.tsv PropertyNameTables.cpp')
    main(sys.argv[1], sys.argv[2])
