#!/usr/bin/env node
// Writes app/number_lengths.cpp: for each country calling code, how many
// digits may follow it in a mobile number and in a number of any type, and
// the countries' names in Russian. The lengths come
// from a released copy of libphonenumber's metadata (Google's
// PhoneNumberMetadata.xml, Apache-2.0) as the npm package libphonenumber-js
// ships it; the names from the CLDR data of Node's ICU.
//
//   node scripts/gen-number-lengths.js DIR > app/number_lengths.cpp
//
// DIR: the unpacked package (npm pack libphonenumber-js@VERSION; tar xzf).
// scripts/update-number-lengths.sh does all of it in a temporary folder.
'use strict';

const fs = require('fs');
const path = require('path');

const dir = process.argv[2];
if (!dir) {
    process.stderr.write('usage: gen-number-lengths.js UNPACKED-libphonenumber-js-DIR\n');
    process.exit(2);
}
const pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
const metadata = JSON.parse(fs.readFileSync(path.join(dir, 'metadata.max.json'), 'utf8'));
// "Updated metadata to version 9.0.46" under the package's own release.
const changelog = fs.readFileSync(path.join(dir, 'CHANGELOG.md'), 'utf8');
const googleVersion = (changelog.match(/Updated metadata to version ([0-9.]+)/) || [, 'unknown'])[1];

// A country's entry, as libphonenumber-js compresses it: [3] the possible
// lengths of any of its numbers, [11] the number
// types, [1] of them the mobile numbers (its own lengths, or those of the
// country when it gives none; absent: the country has no mobile numbers).
const kLengths = 3;
const kTypes = 11;
const kMobile = 1;

// The codes of no country: libphonenumber calls them non-geographic.
const kServiceNames = {
    800: 'международные бесплатные номера',
    808: 'международные номера с разделённой оплатой',
    870: 'спутниковая связь Inmarsat',
    878: 'универсальные персональные номера',
    881: 'глобальная спутниковая связь',
    882: 'международные сети',
    883: 'международные сети',
    888: 'гуманитарная служба ООН',
    979: 'международные платные номера',
};

const regionNames = new Intl.DisplayNames(['ru'], {type: 'region'});

function lengthMask(lengths)
{
    let mask = 0;
    for (const n of lengths || [])
        mask |= 1 << n;
    return mask >>> 0;
}

function entryMasks(entry)
{
    const types = entry[kTypes];
    const mobile = types && types[kMobile];
    return {
        any: lengthMask(entry[kLengths]),
        mobile: mobile ? lengthMask(mobile[1] || entry[kLengths]) : 0,
    };
}

// "страна", "страны", "стран" after a number.
function countries(n)
{
    const tens = n % 100, units = n % 10;
    if (tens >= 11 && tens <= 14)
        return 'стран';
    return units === 1 ? 'страна' : units >= 2 && units <= 4 ? 'страны' : 'стран';
}

function namesText(names)
{
    if (names.length === 1)
        return names[0];
    if (names.length === 2)
        return names[0] + ' и ' + names[1];
    const rest = names.length - 1;
    return names[0] + ' и ещё ' + rest + ' ' + countries(rest);
}

function cString(text) { return '"' + text.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"'; }

// Code page 1251, the program's own text: half the bytes of UTF-8 for the
// Cyrillic names. A character it lacks stops the generator.
const k1251Punctuation = {0x2013: 0x96, 0x2014: 0x97, 0x2019: 0x92, 0x201C: 0x93, 0x201D: 0x94, 0x00AB: 0xAB,
                          0x00BB: 0xBB, 0x2116: 0xB9, 0x00A0: 0xA0};
function cp1251String(text)
{
    let out = '"';
    for (const ch of text) {
        const c = ch.codePointAt(0);
        let byte = -1;
        if (c < 0x80)
            byte = c;
        else if (c >= 0x410 && c <= 0x44F)
            byte = c - 0x410 + 0xC0;
        else if (c === 0x401)
            byte = 0xA8;
        else if (c === 0x451)
            byte = 0xB8;
        else if (c in k1251Punctuation)
            byte = k1251Punctuation[c];
        if (byte < 0)
            throw new Error('no code page 1251 byte for U+' + c.toString(16) + ' in ' + text);
        out += byte === 0x22 || byte === 0x5C ? '\\' + ch : byte < 0x80 ? ch : '\\x' + byte.toString(16).toUpperCase();
    }
    // A hex escape swallows the hex digits after it: end the literal there.
    return out.replace(/(\\x[0-9A-F]{2})(?=[0-9A-Fa-f])/g, '$1""') + '"';
}

// The non-geographic codes come apart from the countries' ("001").
const codes = Object.assign({}, metadata.country_calling_codes);
for (const code of Object.keys(metadata.nonGeographic || {}))
    codes[code] = codes[code] || ['001'];

const rows = [];
for (const [code, regions] of Object.entries(codes)) {
    let any = 0, mobile = 0;
    const names = [];
    for (const region of regions) {
        const entry = region === '001' ? metadata.nonGeographic[code] : metadata.countries[region];
        const masks = entryMasks(entry);
        any |= masks.any;
        mobile |= masks.mobile;
        names.push(region === '001' ? kServiceNames[code] || 'международная служба' : regionNames.of(region));
    }
    rows.push({code, any: any >>> 0, mobile: mobile >>> 0, names: namesText(names)});
}
rows.sort((a, b) => Number(a.code) - Number(b.code));

const byte3 = n => '{' + [0, 8, 16].map(shift => '0x' + ((n >>> shift) & 0xff).toString(16).padStart(2, '0')).join(', ') + '}';
// The names one after another, each ended by a NUL: no pointers, so the
// table is constant data however the program is linked.
let namesAt = 0;
for (const r of rows) {
    r.namesAt = namesAt;
    namesAt += Buffer.byteLength(r.names, 'latin1') + 1; // one byte a character in code page 1251
}
if (namesAt > 0xffff)
    throw new Error('the names take more than 64 KiB');
const out = [];
out.push('// Generated by scripts/gen-number-lengths.js: do not edit.');
out.push('// Source: libphonenumber-js ' + pkg.version + ' (npm), metadata of Google libphonenumber ' + googleVersion + ',');
out.push('// Copyright Google LLC, Apache License 2.0 (http://www.apache.org/licenses/LICENSE-2.0).');
out.push('// Country names: Unicode CLDR ' + process.versions.cldr + ' (ICU ' + process.versions.icu + '), Unicode License v3.');
out.push('// Masks: bit n set when n digits may follow the code, lowest byte first.');
out.push('#include "app/number_lengths.h"');
out.push('');
out.push('// clang-format off');
out.push('constexpr CountryNumberLengths kCountryNumberLengths[] = {');
for (const r of rows)
    out.push('    {' + r.code + ', ' + r.namesAt + ', ' + byte3(r.mobile) + ', ' + byte3(r.any) + '},');
out.push('};');
out.push('');
out.push('// In code page 1251.');
out.push('constexpr char kCountryNames[] =');
rows.forEach((r, i) => out.push('    ' + cp1251String(r.names) + ' "\\0"' + (i + 1 === rows.length ? ';' : '') + ' // ' + r.code + ' ' + r.names));
out.push('// clang-format on');
out.push('constexpr size_t kCountryNumberLengthsCount = sizeof kCountryNumberLengths / sizeof kCountryNumberLengths[0];');
out.push('constexpr char kNumberMetadataVersion[] = "' + googleVersion + '";');
process.stdout.write(out.join('\n') + '\n');
