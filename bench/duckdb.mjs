// node duckdb.mjs OUT COLUMNS CSV...: the natural join of the CSV files (all
// values read as text, as reljoin reads them), its distinct rows with the
// given columns, written to OUT as CSV without a header. DuckDB runs with its
// default threads. Prints on standard error the seconds from creating the
// database to the end of the query: the time without starting Node.js and
// loading DuckDB (about 0.4 s here). With DUCKDB_MEMORY_LIMIT (such as 500MB)
// in the environment, DuckDB keeps within it and spills to DUCKDB_TEMP (a
// folder) what does not fit.
import { DuckDBInstance } from '@duckdb/node-api';

const [, , out, columns, ...csvs] = process.argv;
const from = csvs.map((csv, i) => `read_csv('${csv}', all_varchar = true) AS t${i}`).join(' NATURAL JOIN ');
const start = process.hrtime.bigint();
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
if (process.env.DUCKDB_MEMORY_LIMIT) {
  await connection.run(`SET memory_limit = '${process.env.DUCKDB_MEMORY_LIMIT}'`);
  await connection.run(`SET temp_directory = '${process.env.DUCKDB_TEMP || '/tmp'}'`);
}
await connection.run(`COPY (SELECT DISTINCT ${columns} FROM ${from}) TO '${out}' (HEADER false)`);
console.error(Number(process.hrtime.bigint() - start) / 1e9);
