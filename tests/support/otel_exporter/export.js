// A real OpenTelemetry exporter for the receiver's shell cases: the JavaScript SDK with its
// OTLP/HTTP JSON metric and log exporters (the line the agent itself uses) sends the agent's token
// and cost counters and one log record to a receiver, then flushes and exits.
//
//   node export.js http://127.0.0.1:PORT
//
// Counters (cumulative, the SDK's default): claude_code.token.usage for model "sdk-model",
// input 1000 + 500 and output 200; claude_code.cost.usage 0.25 + 0.5. The log record is an
// "api_request" event of session "sdk-session-1". Exits 1 when an export fails.
'use strict';

const { MeterProvider, PeriodicExportingMetricReader } = require('@opentelemetry/sdk-metrics');
const { OTLPMetricExporter } = require('@opentelemetry/exporter-metrics-otlp-http');
const { LoggerProvider, SimpleLogRecordProcessor } = require('@opentelemetry/sdk-logs');
const { OTLPLogExporter } = require('@opentelemetry/exporter-logs-otlp-http');
const { ValueType } = require('@opentelemetry/api');

async function main() {
  const base = process.argv[2];
  if (!base || !base.startsWith('http://127.0.0.1:')) {
    console.error('usage: node export.js http://127.0.0.1:PORT');
    process.exit(2);
  }
  let failed = false;
  const watch = (exporter) => {
    const original = exporter.export.bind(exporter);
    exporter.export = (items, done) =>
      original(items, (result) => {
        if (result.code !== 0) {
          failed = true;
          console.error('export failed:', result.error && result.error.message);
        }
        done(result);
      });
    return exporter;
  };

  const metricExporter = watch(new OTLPMetricExporter({ url: `${base}/v1/metrics` }));
  const reader = new PeriodicExportingMetricReader({ exporter: metricExporter, exportIntervalMillis: 60000 });
  const meters = new MeterProvider({ readers: [reader] });
  const meter = meters.getMeter('com.anthropic.claude_code');
  const tokens = meter.createCounter('claude_code.token.usage', { unit: 'tokens', valueType: ValueType.INT });
  const cost = meter.createCounter('claude_code.cost.usage', { unit: 'USD', valueType: ValueType.DOUBLE });
  tokens.add(1000, { model: 'sdk-model', type: 'input' });
  tokens.add(500, { model: 'sdk-model', type: 'input' });
  tokens.add(200, { model: 'sdk-model', type: 'output' });
  cost.add(0.25, { model: 'sdk-model' });
  cost.add(0.5, { model: 'sdk-model' });

  const logExporter = watch(new OTLPLogExporter({ url: `${base}/v1/logs` }));
  const loggers = new LoggerProvider({ processors: [new SimpleLogRecordProcessor(logExporter)] });
  loggers.getLogger('com.anthropic.claude_code.events').emit({
    body: 'claude_code.api_request',
    attributes: { 'event.name': 'api_request', 'session.id': 'sdk-session-1', model: 'sdk-model', duration_ms: 42 },
  });

  await meters.forceFlush();
  await meters.shutdown();
  await loggers.forceFlush();
  await loggers.shutdown();
  process.exit(failed ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
