// A gate in front of the local S3 object server (s3rver, which accepts any signature): it checks
// the Signature V4 of every request with an independent signer (the npm package aws4), answers
// S3's XML errors for requests that fail, and forwards the rest to s3rver.
//
//   node sigv4-gate.js LISTEN_PORT UPSTREAM_PORT ACCESS_KEY SECRET [REGION]
//
// It listens on 127.0.0.1 and, where the machine has it, on [::1] with the same port. It also
// takes requests in absolute form ("PUT http://bucket.s3.example.test:9000/key"), so a client can
// use it as an HTTP proxy and reach named (also international) hosts without any DNS. Requests
// whose host is <bucket>.s3.<anything> or <bucket>.s3-<anything> are virtual-host addressed; all
// others are path addressed. The host is checked exactly as it arrived in the Host header.
// Like a store mounted behind a reverse proxy, it also serves everything under the path prefix
// /s3/: the signature covers the full path as sent, and the prefix is dropped on the way to s3rver.
'use strict';
const http = require('http');
const crypto = require('crypto');
const net = require('net');
const aws4 = require('aws4');

const [listenPort, upstreamPort, accessKey, secretKey, expectedRegion = 'us-east-1'] = process.argv.slice(2);
if (!listenPort || !upstreamPort || !accessKey || !secretKey) {
    console.error('usage: node sigv4-gate.js LISTEN_PORT UPSTREAM_PORT ACCESS_KEY SECRET [REGION]');
    process.exit(2);
}
const maxSkewMs = 15 * 60 * 1000;
const mountPrefix = '/s3';

function escapeXml(text) {
    return String(text).replace(/[<>&'"]/g, c => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;', "'": '&apos;', '"': '&quot;' }[c]));
}

function sendError(res, status, code, message) {
    const body = '<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>' + escapeXml(code) + '</Code><Message>' +
        escapeXml(message) + '</Message><RequestId>' + crypto.randomBytes(8).toString('hex').toUpperCase() +
        '</RequestId></Error>';
    res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
}

// The request target as path and query, also for absolute-form targets.
function pathOf(target) {
    if (/^https?:\/\//i.test(target)) {
        const afterScheme = target.indexOf('//') + 2;
        const slash = target.indexOf('/', afterScheme);
        return slash < 0 ? '/' : target.slice(slash);
    }
    return target;
}

function hostNameOf(hostHeader) {
    if (hostHeader.startsWith('[')) return hostHeader.slice(1, hostHeader.indexOf(']'));
    const colon = hostHeader.lastIndexOf(':');
    return colon < 0 ? hostHeader : hostHeader.slice(0, colon);
}

// The bucket of a virtual-host addressed request, or null for path addressing.
function virtualHostBucket(hostHeader) {
    const name = hostNameOf(hostHeader).toLowerCase();
    if (net.isIP(name) || name === 'localhost') return null;
    const match = /^(.+?)\.s3[.-]/.exec(name);
    return match ? match[1] : null;
}

// null when the request may pass, otherwise [status, code, message].
function verify(req, path, body) {
    const auth = req.headers.authorization;
    if (!auth) {
        return (req.method === 'GET' || req.method === 'HEAD') ? null
            : [403, 'AccessDenied', 'Anonymous users may only read.'];
    }
    const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
    if (!m) return [400, 'AuthorizationHeaderMalformed', 'The authorization header is malformed.'];
    const [, key, day, region, signedList, signature] = m;
    if (key !== accessKey) {
        return [403, 'InvalidAccessKeyId', 'The AWS Access Key Id you provided does not exist in our records.'];
    }
    if (region !== expectedRegion) {
        return [400, 'AuthorizationHeaderMalformed', `The region '${region}' is wrong; expecting '${expectedRegion}'.`];
    }
    const amzDate = req.headers['x-amz-date'];
    if (!amzDate || amzDate.slice(0, 8) !== day) return [403, 'AccessDenied', 'x-amz-date is missing or does not match the credential date.'];
    const time = Date.parse(amzDate.replace(/^(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z$/, '$1-$2-$3T$4:$5:$6Z'));
    if (!(Math.abs(Date.now() - time) < maxSkewMs)) {
        return [403, 'RequestTimeTooSkewed', 'The difference between the request time and the current time is too large.'];
    }
    const payloadHash = req.headers['x-amz-content-sha256'];
    if (!payloadHash) return [400, 'InvalidRequest', 'Missing required header for this request: x-amz-content-sha256'];
    if (payloadHash !== crypto.createHash('sha256').update(body).digest('hex')) {
        return [400, 'XAmzContentSHA256Mismatch', "The provided 'x-amz-content-sha256' header does not match what was computed."];
    }
    const names = signedList.split(';');
    for (const required of ['host', 'x-amz-date', 'x-amz-content-sha256']) {
        if (!names.includes(required)) return [403, 'AccessDenied', `The header ${required} must be signed.`];
    }
    if (!req.headers.host) return [400, 'InvalidRequest', 'The Host header is missing.'];
    const headers = {};
    for (const name of names) {
        if (name === 'host') continue;
        if (req.headers[name] === undefined) return [403, 'AccessDenied', `The signed header ${name} was not sent.`];
        headers[name] = req.headers[name];
    }
    const expected = aws4.sign({ host: req.headers.host, path, method: req.method, service: 's3', region, headers },
        { accessKeyId: accessKey, secretAccessKey: secretKey });
    const expectedList = /SignedHeaders=([^,]+)/.exec(expected.headers.Authorization)[1];
    const expectedSignature = /Signature=([0-9a-f]{64})/.exec(expected.headers.Authorization)[1];
    if (expectedList !== signedList) return [403, 'AccessDenied', `Signed headers ${signedList}, expected ${expectedList}.`];
    if (!crypto.timingSafeEqual(Buffer.from(expectedSignature), Buffer.from(signature))) {
        return [403, 'SignatureDoesNotMatch',
            'The request signature we calculated does not match the signature you provided. Check your key and signing method.'];
    }
    return null;
}

function handle(req, res) {
    const chunks = [];
    req.on('data', c => chunks.push(c));
    req.on('end', () => {
        const body = Buffer.concat(chunks);
        const path = pathOf(req.url);
        const failure = verify(req, path, body);
        console.log(req.method, req.headers.host, path, '->', failure ? failure[1] : 'forwarded');
        if (failure) return sendError(res, ...failure);

        const bucket = virtualHostBucket(req.headers.host || '');
        const upstreamPath = path.startsWith(mountPrefix + '/') ? path.slice(mountPrefix.length) : path;
        const headers = { ...req.headers };
        for (const name of ['authorization', 'proxy-connection', 'proxy-authorization', 'transfer-encoding', 'expect'])
            delete headers[name];
        headers.host = '127.0.0.1:' + upstreamPort;
        headers['content-length'] = String(body.length);
        const upstream = http.request({
            host: '127.0.0.1', port: upstreamPort, method: req.method,
            path: bucket ? '/' + bucket + upstreamPath : upstreamPath, headers,
        }, answer => { res.writeHead(answer.statusCode, answer.headers); answer.pipe(res); });
        upstream.on('error', error => sendError(res, 502, 'BadGateway', String(error)));
        upstream.end(body);
    });
}

for (const address of ['127.0.0.1', '::1']) {
    const server = http.createServer(handle);
    server.on('error', error => {
        if (address === '127.0.0.1') throw error;
        console.log('sigv4-gate: no IPv6 loopback:', error.message);
    });
    server.listen(Number(listenPort), address, () => console.log('sigv4-gate listening on', address, listenPort));
}
