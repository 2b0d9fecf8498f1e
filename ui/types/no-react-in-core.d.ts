// tsconfig.core.json maps react and react-dom here: core/ stays framework-free,
// so any import from them fails its type check ("has no exported member").
export {};
