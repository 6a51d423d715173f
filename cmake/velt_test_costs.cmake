# The tests that take longest (seconds on two cores, four at a time, under
# the sanitizers), which CTest starts first while it has no timings of its
# own yet (a fresh build tree): started last, as their numbers would have
# them, they ran on alone while the other core sat idle. Included by every
# folder's test file (velt_tests); a name not yet known there is passed by.
set(_velt_costs
    [=[Models/FullDisk.EveryWriteOfAddsThatSplitPagesReportsTheDiskAndLosesNothing/once  # GetParam() = once]=] 14
    [=[Models/FullDisk.EveryWriteOfAddsThatSplitPagesReportsTheDiskAndLosesNothing/full  # GetParam() = full]=] 14
    [=[Models/FullDisk.EveryWriteOfAddsThatSplitPagesReportsTheDiskAndLosesNothing/stop  # GetParam() = stop]=] 13
    DemoRoad.CustomersAddedFoundChangedAndDeleted 17
    [=[Oracle/Reads.PcfaReadsAsNative/"velt_ora"]=] 15
    RoadSqlServer.TheServerStoppedUnderTheInputProcess 13
    DemoRoad.TheCommandLineStartsWhatItNamesOrRefusesAtOnce 12
    BrfModel.FourKeysFollowAddsRewritesDeletesAndReopen 5
    BrfModel.FourKeysFollowAddsRewritesDeletesAndReopenOfAFileHeldAlone 4
    UProcess.TwoWritersTakeTurns 4
    [=[Sources/Reads.PcfaReadsAsNative/"velt_lite"]=] 11
    BootKit.VeltutilBuildsTheSystemApplications 11
    NativeDescription.AFilledFileReadsInEveryKeysOrderAndVerifies 11
    UProcess.AWriterStoppedBeforeAnyOfItsWritesLeavesOneCopyOfEveryRecord 11
    [=[Forms/EveryDay.RoundTrips/Packed  # GetParam() = Packed]=] 11
    AdminRoad.AnAdministratorAddsAUserWithAPasswordWhoThenLogsInHereAndOverTheNetwork 10
    [=[Sources/Reads.PcfaReadsAsNative/"velt_pg"]=] 10
    [=[Forms/EveryDay.RoundTrips/PackedJulian  # GetParam() = PackedJulian]=] 10
    RoadSqlServer.TwoEnginesMeetInTheSharedProxyDatabase 9
    [=[Sources/RoadSql.TheDemonstrationKeepsItsCustomersAsInNativeFiles/"velt_lite"]=] 8
    [=[Sources/RoadSql.TheDemonstrationKeepsItsCustomersAsInNativeFiles/"velt_pg"]=] 8
    NetSrv.AClientEngineWritesReadsAndWalksAFileThroughTheServer 8
    RoadImageEditor.TheRecordedRunsGiveTheirSnapshots 8
    [=[Forms/EveryDay.RoundTrips/Alpha  # GetParam() = Alpha]=] 7
    [=[Forms/EveryDay.RoundTrips/AlphaJulian  # GetParam() = AlphaJulian]=] 7
    MkdataApps.ABadShippedSourceExits3WithItsPlace 7
    MkdataApps.ASecondBuildAndInstallKeepsTheSitesRecords 6
    MkdataApps.TheCheckOpensEveryFileOfTheInstallationAsTheEngineDoes 6
    RoadAdmin2.ADatabaseAndItsDirectoryRecordPlaceTheFileAndThePhaseLogsTheChange 6
    PbSel.AnInternalErrorOfTheMergeFailsTheReadsWhateverTheAnswer 5
    Mkdata.AKilledRunLeavesEachFileTheOldOneOrTheNewOneWhole 5
    RoadDebug.TheRecordedRunsGiveTheirSnapshots 5
    DemoRoad.TheDemonstrationFromTheMenuAndFromTheCommandLine 5
    AdminRoad.TwoAdministratorsAtOnceTakeTurnsOnAUser 5
    RoadAdmin2.ApplicationsPrintersAndFormsKeepWhatTheEngineReads 5
    RoadAdmin2.TheModificationLogOfTheUsersShowsNoPassword 5
    RoadEditor.TheRecordedRunsGiveTheirSnapshots 5
    DemoRoad.TheMenuSaysHowToChooseAndIgnoresWhatNamesNoOption 5
    MemModel.RandomChangesWithIndexChecks 5
    MemModel.RandomChangesAgainstOrderedMaps 3)
while(_velt_costs)
  list(POP_FRONT _velt_costs _name _cost)
  set_tests_properties(${_name} PROPERTIES COST ${_cost})
endwhile()
