# The tests that take longest (seconds on two cores, four at a time, under
# the sanitizers, the longer of two runs; every test of three seconds or
# more), which CTest starts first while it has no timings of its
# own yet (a fresh build tree): started last, as their numbers would have
# them, they ran on alone while the other core sat idle. Included by every
# folder's test file (velt_tests); a name not yet known there is passed by.
set(_velt_costs
    RoadSqlServer.TheServerStoppedUnderTheInputProcess 17
    MkdataApps.ABadShippedSourceExits3WithItsPlace 16
    DemoRoad.CustomersAddedFoundChangedAndDeleted 16
    [=[Forms/EveryDay.RoundTrips/Packed  # GetParam() = Packed]=] 14
    BootKit.VeltutilBuildsTheSystemApplications 13
    [=[Oracle/Reads.PcfaReadsAsNative/"velt_ora"]=] 13
    DemoRoad.TheCommandLineStartsWhatItNamesOrRefusesAtOnce 12
    [=[Forms/EveryDay.RoundTrips/PackedJulian  # GetParam() = PackedJulian]=] 12
    RoadSqlServer.TwoEnginesMeetInTheSharedProxyDatabase 12
    MkdataApps.ASecondBuildAndInstallOfUnchangedSourcesChangeNoByte 12
    [=[Sources/Reads.PcfaReadsAsNative/"velt_lite"]=] 11
    [=[Forms/EveryDay.RoundTrips/Alpha  # GetParam() = Alpha]=] 10
    [=[Models/FullDisk.EveryWriteOfAddsThatSplitPagesReportsTheDiskAndLosesNothing/full  # GetParam() = full]=] 10
    [=[Models/FullDisk.EveryWriteOfAddsThatSplitPagesReportsTheDiskAndLosesNothing/once  # GetParam() = once]=] 10
    AdminRoad.AnAdministratorAddsAUserWithAPasswordWhoThenLogsInHereAndOverTheNetwork 10
    [=[Forms/EveryDay.RoundTrips/AlphaJulian  # GetParam() = AlphaJulian]=] 9
    RoadDesignDb.TheRunsTypedLeaveTheSameRecords 9
    RoadImageEditor.TheRecordedRunsGiveTheirSnapshots 9
    PbSel.AnInternalErrorOfTheMergeFailsTheReadsWhateverTheAnswer 9
    RoadDesignProc.TheRecordedRunsGiveTheirSnapshotsAndTheRecords 9
    DesignRoad.FromANewInstallationToARunningProcessInOneRun 8
    [=[Models/FullDisk.EveryWriteOfAddsThatSplitPagesReportsTheDiskAndLosesNothing/stop  # GetParam() = stop]=] 8
    Mkdata.AKilledRunLeavesEachFileTheOldOneOrTheNewOneWhole 8
    BrfModel.FourKeysFollowAddsRewritesDeletesAndReopen 8
    [=[Sources/Reads.PcfaReadsAsNative/"velt_pg"]=] 7
    MkdataApps.TheCheckOpensEveryFileOfTheInstallationAsTheEngineDoes 7
    MkdataApps.ASecondBuildAndInstallKeepsTheSitesRecords 7
    RoadDebug.TheRecordedRunsGiveTheirSnapshots 7
    NetSrv.AClientEngineWritesReadsAndWalksAFileThroughTheServer 7
    PbSel.EntriesOfEveryWidthMergeAsTheyOrderInMemory 7
    [=[Forms/EveryDay.RoundTrips/Universal  # GetParam() = Universal]=] 7
    UProcess.AWriterStoppedBeforeAnyOfItsWritesLeavesOneCopyOfEveryRecord 7
    RoadDesignDb.TheRecordedRunsGiveTheirSnapshots 6
    AdminRoad.TwoAdministratorsAtOnceTakeTurnsOnAUser 6
    DesignTrap.ATrapWrittenAndBuiltStopsAtItsLineAndRunsOn 6
    RoadEditor.TheRecordedRunsGiveTheirSnapshots 6
    ScanRoadTwoFiles.APickFillsOnlyTheChosenFilesTargets 6
    RoadDesignPaint.TheRecordedRunsGiveTheirSnapshotsAndTheDesignRecords 6
    RoadAdmin2.ProfilesSetsTheClassesAUserWithTheProfileMayRun 6
    [=[Sources/RoadSql.TheDemonstrationKeepsItsCustomersAsInNativeFiles/"velt_pg"]=] 5
    DemoRoad.TheDemonstrationFromTheMenuAndFromTheCommandLine 5
    RoadAdmin2.ADatabaseAndItsDirectoryRecordPlaceTheFileAndThePhaseLogsTheChange 5
    MkdataApps.TheKitHoldsEachSummaryAndTheDesignRecords 5
    RoadEditorXcopy.TheRecordedRunsGiveTheirSnapshots 5
    RoadEditorScan.TheRecordedRunsGiveTheirSnapshots 5
    RoadDesignProc.TheInstalledRootHoldsTheScreens 5
    RoadDesignProc.TheShippedImagesKeepTheirTitlesApartFromTheCursors 5
    [=[Sources/RoadSql.TheDemonstrationKeepsItsCustomersAsInNativeFiles/"velt_lite"]=] 5
    RoadAdmin2.ApplicationsPrintersAndFormsKeepWhatTheEngineReads 5
    RoadDesignProc.TheBrowseStubReturns 5
    MkdataApps.AnAddedApplicationsDataIsBuiltInAFreshRoot 5
    DemoRoad.TheMenuAnOptionAndTheEnd 5
    UProcess.ProcessesCreatingOneFileAtOnceForOneRecordEachKeepThemAll 5
    RoadEditorBrowse.ALineNamingNothingEditsTheChosenGroup 5
    Ie.ASaveThatFailsLeavesTheDesignRecordsAsTheyWere 5
    MkdataApps.TheFixtureKitInstalledInAFreshRootEqualsTheStagingRoot 5
    MemModel.RandomChangesWithIndexChecks 5
    RoadAdmin2.TheModificationLogOfTheUsersShowsNoPassword 5
    MemModel.RandomChangesAgainstOrderedMaps 4
    RoadEditorBrowse.TheBrowseProcessFindsTheRequestInDrlepass 4
    BrfModel.FourKeysFollowAddsRewritesDeletesAndReopenOfAFileHeldAlone 4
    DemoRoad.TheAccessPathsAndTheHelpOfAField 4
    DemoRoad.TwoUsersOneCustomer 4
    UProcess.TwoWritersTakeTurns 4
    SeRange.RandomRangeCommandsFollowTheModel 4
    DemoRoad.TerminalsThatCannotShowTheScreenOrItsLines 4
    DemoRoad.TheMenuSaysHowToChooseAndIgnoresWhatNamesNoOption 4
    StmtSource.ABadGroupOrStatementExits3WithItsPlace 4
    AlogRoad.FiftyMessagesArePrintedOnceThroughTheLogsOwnProcesses 4
    MkdataApps.TheInstallScriptKeepsTheSitesRecords 4
    DesignRoadScript.TheRecordedRoadGivesItsSnapshotsAndRecords 4
    AlogRoad.WithOptionOneTheActionLogShowsTheMessages 4
    DemoInstall.AnInstallationWithoutItStaysAsItWas 4
    DemoRoad.TheEntrySettingsReadOnAfterEachRecord 4
    UProcess.AScanOverAnIndexPageTornByAKillEnds 4
    EveryDayBinary.DayWordsCountEveryDay 3
    RoadAdmin.AKitInstalledAgainKeepsTheSitesRecords 3
    sql_pg_start 3
    [=[Oracle/Reads.RangeFileReadsAsNative/"velt_ora"]=] 3
    MkdataApps.ZeroAdsRecordsAreItsOwnDesignRecords 3
    MkdataApps.TheDataFilesDescribedByTheSummaryAreTheCatalogues 3
    TermTmux.AResizeRepaintsAndKeepsTheRawModeAndAKillStillGivesTheTerminalBack 3
    Call.MarkedRowsServeOnlyTheSystemApplications 3)
while(_velt_costs)
  list(POP_FRONT _velt_costs _name _cost)
  set_tests_properties(${_name} PROPERTIES COST ${_cost})
endwhile()
