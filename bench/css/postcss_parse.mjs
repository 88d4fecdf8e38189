// Times postcss.parse of each file given, as bench_css times ours: the file is
// read and decoded once, then parsed `rounds` times; prints one line of JSON
// with the median milliseconds per file.
//   node postcss_parse.mjs <rounds> <file>...
import { readFileSync } from 'node:fs';
import postcss from 'postcss';

const [rounds, ...files] = process.argv.slice(2);
const result = {};
for (const file of files) {
    const text = readFileSync(file, 'utf8');
    const samples = [];
    let rules = 0;
    for (let i = 0; i < Number(rounds); i++) {
        const start = process.hrtime.bigint();
        const root = postcss.parse(text);
        samples.push(Number(process.hrtime.bigint() - start) / 1e6);
        if (i === 0) root.walkRules(() => { rules++; });
    }
    samples.sort((a, b) => a - b);
    result[file] = { ms: samples[Math.floor(samples.length / 2)], rules };
}
console.log(JSON.stringify(result));
