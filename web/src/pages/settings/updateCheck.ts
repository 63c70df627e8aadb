// Not built yet: the update check arrives with the Settings page and replaces this module.

/** The once-a-day quiet update check that the Workspace starts. */
export function dailyUpdateCheck(): void {}
