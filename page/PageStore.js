// The lists and settings kept in the browser across reloads.
const KEY = 'transfers.v1';

export class PageStore {
  load() {
    try {
      const saved = JSON.parse(localStorage.getItem(KEY) || '{}');
      return {
        uploads: Array.isArray(saved.uploads) ? saved.uploads : [],
        downloads: Array.isArray(saved.downloads) ? saved.downloads : [],
        settings: saved.settings && typeof saved.settings === 'object' ? saved.settings : {},
      };
    } catch (e) {
      return { uploads: [], downloads: [], settings: {} };
    }
  }

  save(state) {
    try {
      localStorage.setItem(KEY, JSON.stringify(state));
    } catch (e) {
      // A full or disabled storage only loses the list on the next reload.
    }
  }
}
