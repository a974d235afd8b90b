// What each engine says of itself (backend/engines/<key>/engine.json, the files
// the back end is built from), read when the page is built.
const descriptions = import.meta.glob('../../backend/engines/*/engine.json', { eager: true, import: 'default' })

const ENGINES = Object.fromEntries(Object.values(descriptions).map((d) => [d.key, d]))

// An engine's own description (undefined for a key no engine has).
export const describe = (key) => ENGINES[key]

// The engine a service entry runs on: an instance ("deepseek") names its engine.
export const engineOf = (entry) => entry?.engine || entry?.name

// The large-model engines: listed under "AI大模型" instead of "翻译".
export const isAiEngine = (name) => ENGINES[name]?.category === 'ai'

// The form members an engine cannot answer without.
export const requiredMembers = (name) => (ENGINES[name]?.form ?? []).filter((f) => f.required).map((f) => f.name)
