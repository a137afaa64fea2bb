// The page's service worker: makes the page installable and lets it open
// without the network, keeping a copy of each of the page's own files as it
// was last fetched, and shows the notifications a browser allows only from
// here (Chrome on Android). It never keeps an API reply: those are the hub's
// events of one moment, and a kept one would be handed out again. Lives as
// the browser keeps it; the page registers it once loaded.
//
// Network first, the copy only when the network fails: a page that the
// service has changed is used at once, where a copy first (the alternative)
// would show the old page until the next load.
const CACHE = 'tolvane-page-1';
// A page file is one file of the page's folder, by its name; the API's
// paths (a CID, a command, /live/...) name none, and its replies are plain
// text, which is checked as well.
const PAGE_FILE = /\/[\w.-]+\.(?:html|css|js|svg|png|webmanifest)$/;

self.addEventListener('install', () => self.skipWaiting());

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) if (name !== CACHE) await caches.delete(name);
    await self.clients.claim();
  })());
});

function isPageFile(request) {
  if (request.method !== 'GET') return false;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin || url.pathname.includes('/live/')) return false;
  return request.mode === 'navigate' || PAGE_FILE.test(url.pathname);
}

self.addEventListener('fetch', (event) => {
  // Anything else goes to the network untouched, a held poll included.
  if (!isPageFile(event.request)) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(event.request);
      const type = response.headers.get('Content-Type') ?? '';
      if (response.ok && !type.startsWith('text/plain')) await cache.put(event.request, response.clone());
      return response;
    } catch (error) {
      const kept = await cache.match(event.request, { ignoreSearch: event.request.mode === 'navigate' });
      if (kept) return kept;
      throw error;
    }
  })());
});

// A tap on a notification brings back the page that showed it (or opens one).
self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  event.waitUntil((async () => {
    const pages = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
    const page = pages.find((client) => 'focus' in client);
    if (page) {
      await page.focus();
      page.postMessage({ open: event.notification.data?.peer ?? '' });
    } else {
      await self.clients.openWindow('./');
    }
  })());
});
